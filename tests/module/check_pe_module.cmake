cmake_policy(VERSION 3.25)
# Fails unless the DLL MODULE, built for MACHINE (i686, x86_64 or aarch64), is what a viewer may
# load and an analyser accepts:
# - a PE image for that machine whose export directory names the module's file and lists exactly
#   the entry points of the interface's table and their Unicode twins, undecorated, at their
#   ordinals;
# - importing only the KERNEL32.dll services the module calls;
# - loaded at a random address, with data that never executes, high-entropy addresses on 64-bit
#   builds, and on 32-bit builds declared free of structured exception handlers;
# - with its version resource, read back from the resource section, saying VERSION and the file's
#   name;
# - at most 16 KiB.
# With KIND=codec, MODULE is the WIC codec instead: the same machine and hardening, exporting the
# five Dll functions COM and regsvr32 call, importing only the services of KERNEL32.dll,
# ADVAPI32.dll, GDI32.dll and ole32.dll it calls, at most 64 KiB, and without a version resource
# yet.
# OBJDUMP and READOBJ are LLVM's, which read every one of these machines.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/entry_points.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/module_imports.cmake)

if(KIND STREQUAL "codec")
  set(expected_exports DllCanUnloadNow DllGetClassObject DllInstall DllRegisterServer
                       DllUnregisterServer)
  set(expected_libraries ADVAPI32.dll GDI32.dll KERNEL32.dll ole32.dll)
  set(expected_imports ${LUMIVAR_CODEC_KERNEL32_SERVICES} ${LUMIVAR_CODEC_ADVAPI32_SERVICES}
                       ${LUMIVAR_CODEC_GDI32_SERVICES} ${LUMIVAR_CODEC_OLE32_SERVICES})
  set(most_bytes 65536)
else()
  lumivar_exports(expected_exports)
  set(expected_libraries KERNEL32.dll)
  set(expected_imports ${LUMIVAR_KERNEL32_SERVICES})
  set(most_bytes 16384)
endif()

# The rows of a table in objdump's listing: the lines after its header line, up to a blank one,
# that match row, each rewritten by replacement.
function(table_rows dump header row replacement variable)
  string(REGEX MATCH "${header}\n([^\n]+\n)*" table "${dump}")
  string(REGEX MATCHALL "${row}" rows "${table}")
  set(values "")
  foreach(match IN LISTS rows)
    string(REGEX REPLACE "${row}" "${replacement}" value "${match}")
    list(APPEND values "${value}")
  endforeach()
  set(${variable} ${values} PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
get_filename_component(file_name ${MODULE} NAME)
set(problems "")

# Machine and header.
set(formats_i686 coff-i386 "010b\t\\(PE32\\)")
set(formats_x86_64 coff-x86-64 "020b\t\\(PE32\\+\\)")
set(formats_aarch64 coff-arm64 "020b\t\\(PE32\\+\\)")
list(GET formats_${MACHINE} 0 format)
list(GET formats_${MACHINE} 1 magic)
if(NOT dump MATCHES "file format ${format}\n" OR NOT dump MATCHES "\nMagic +${magic}\n")
  string(APPEND problems "not a ${format} image\n")
endif()

# Hardening: the names objdump lists under DllCharacteristics.
string(REGEX MATCH "DllCharacteristics[^\n]*\n(\t+[A-Z_]+\n)*" characteristics "${dump}")
set(wanted DYNAMIC_BASE NX_COMPAT)
if(MACHINE STREQUAL "i686")
  list(APPEND wanted NO_SEH)
else()
  list(APPEND wanted HIGH_ENTROPY_VA)
endif()
foreach(flag IN LISTS wanted)
  if(NOT characteristics MATCHES "\t${flag}\n")
    string(APPEND problems "DllCharacteristics lack ${flag}\n")
  endif()
endforeach()

# Exports: "DLL name: NAME", "Ordinal base: N", then "ORDINAL RVA NAME" lines. An ordinal slot
# without a name and address (lld 14 leaves slot 0 so, with an ordinal base of 0) exports
# nothing.
if(NOT dump MATCHES "\n DLL name: ([^\n]*)\n")
  string(APPEND problems "no library name in the export directory\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL file_name)
  string(APPEND problems "library name ${CMAKE_MATCH_1}, expected ${file_name}\n")
endif()
table_rows("${dump}" "Ordinal +RVA +Name" " +([0-9]+) +0x[0-9a-f]+ +([^\n]+)" "\\2@\\1" exports)
if(KIND STREQUAL "codec")
  list(TRANSFORM exports REPLACE "@[0-9]+$" "")  # exported by name alone
endif()
list(SORT exports)
list(SORT expected_exports)
if(NOT exports STREQUAL expected_exports)
  string(APPEND problems "exports [${exports}], expected [${expected_exports}]\n")
endif()

# Imports: "DLL Name: NAME", then "HINT NAME" lines under a header.
string(REGEX MATCHALL "DLL Name: [^\n]+" libraries "${dump}")
string(REPLACE "DLL Name: " "" libraries "${libraries}")
list(SORT libraries)
if(NOT libraries STREQUAL expected_libraries)
  string(APPEND problems "imports from [${libraries}], expected [${expected_libraries}]\n")
endif()
string(REGEX MATCHALL "Hint/Ord +Name\n([^\n]+\n)*" import_tables "${dump}")
string(REGEX MATCHALL " +[0-9]+  ([^\n ]+)\n" rows "${import_tables}")
list(TRANSFORM rows REPLACE " +[0-9]+  ([^\n ]+)\n" "\\1" OUTPUT_VARIABLE imports)
list(SORT imports)
list(SORT expected_imports)
if(NOT imports STREQUAL expected_imports)
  string(APPEND problems "imports [${imports}], expected [${expected_imports}]\n")
endif()

file(SIZE ${MODULE} size)
if(size GREATER most_bytes)
  string(APPEND problems "${size} bytes, more than ${most_bytes}\n")
endif()
if(KIND STREQUAL "codec")
  if(problems)
    message(FATAL_ERROR "${MODULE}:\n${problems}")
  endif()
  message(STATUS "${file_name}: ${format}, ${size} bytes, ${wanted}, exports ${exports}, "
                 "imports ${imports}")
  return()
endif()

# The version resource: its bytes, from the hex dump of the resource section, as one hex string.
execute_process(COMMAND ${READOBJ} --coff-resources ${MODULE} OUTPUT_VARIABLE resources
                RESULT_VARIABLE status)
string(REGEX MATCH "Type: VERSIONINFO[^\n]*\n.*Data \\(\n([ \t]+[0-9A-F]+: [^\n]*\n)+" version_dump
       "${resources}")
string(REGEX MATCHALL "\n[ \t]+[0-9A-F]+: ([0-9A-F ]+) +\\|" rows "${version_dump}")
set(version_hex "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "\n[ \t]+[0-9A-F]+: ([0-9A-F ]+) +\\|" "\\1" words "${row}")
  string(REPLACE " " "" words "${words}")
  string(APPEND version_hex "${words}")
endforeach()

# The little-endian hex of a 32-bit number, and the UTF-16LE hex of an ASCII text.
function(hex32 value variable)
  math(EXPR word "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" word "${word}")
  string(LENGTH "${word}" length)
  math(EXPR padding "8 - ${length}")
  string(REPEAT "0" ${padding} zeros)
  set(word "${zeros}${word}")
  string(TOUPPER "${word}" word)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" word "${word}")
  set(${variable} "${word}" PARENT_SCOPE)
endfunction()
function(utf16 text variable)
  string(HEX "${text}" hex)
  string(TOUPPER "${hex}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${variable} "${hex}" PARENT_SCOPE)
endfunction()

# The fixed part: signature 0xFEEF04BD, structure version 1.0, file and product versions.
string(REPLACE "." ";" numbers "${VERSION}")
list(GET numbers 0 major)
list(GET numbers 1 minor)
list(GET numbers 2 patch)
hex32("(${major} << 16) | ${minor}" high)
hex32("${patch} << 16" low)
hex32(0xFEEF04BD signature)
if(NOT version_hex MATCHES "${signature}00000100${high}${low}${high}${low}")
  string(APPEND problems "no version resource for ${VERSION}\n")
endif()
# The strings: each key, its NUL, the padding to 32 bits, then its value and NUL.
foreach(pair "FileVersion=${VERSION}" "ProductVersion=${VERSION}" "ProductName=lumivar"
        "OriginalFilename=${file_name}" "InternalName=lumivar")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 key)
  list(GET pair 1 value)
  utf16("${key}" key_hex)
  utf16("${value}" value_hex)
  if(NOT version_hex MATCHES "${key_hex}0000(0000)?${value_hex}0000")
    string(APPEND problems "the version resource does not say ${key} ${value}\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${MODULE}:\n${problems}")
endif()
message(STATUS "${file_name}: ${format}, ${size} bytes, ${wanted}, exports ${exports}, "
               "imports ${imports}, version ${VERSION}")
