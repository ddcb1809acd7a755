# The system services each C runtime-free DLL calls, and nothing else: each imports exactly these.
# The checks of the built DLLs compare against these lists, and where no import library exists
# (ARM64) the build makes one from them.

# The plug-in: KERNEL32.dll alone.
set(LUMIVAR_KERNEL32_SERVICES CloseHandle CreateFileA CreateFileW LocalAlloc LocalFree ReadFile
                              SetFilePointer lstrlenA)

# The WIC codec, by DLL.
set(LUMIVAR_CODEC_KERNEL32_SERVICES AcquireSRWLockExclusive DisableThreadLibraryCalls
                                    GetModuleFileNameW GetProcessHeap HeapAlloc HeapFree
                                    ReleaseSRWLockExclusive)
set(LUMIVAR_CODEC_ADVAPI32_SERVICES RegCloseKey RegCreateKeyExW RegDeleteKeyW RegDeleteTreeW
                                    RegDeleteValueW RegGetValueW RegOpenKeyExW RegQueryInfoKeyW
                                    RegSetValueExW)
set(LUMIVAR_CODEC_GDI32_SERVICES CreateDIBSection DeleteObject)
set(LUMIVAR_CODEC_OLE32_SERVICES CoCreateInstance StringFromGUID2)

# Writes a module-definition file naming a DLL's services, for llvm-dlltool.
function(lumivar_write_import_def path library)
  string(JOIN "\n" services ${ARGN})
  file(CONFIGURE OUTPUT ${path} CONTENT "LIBRARY ${library}\nEXPORTS\n${services}\n" @ONLY)
endfunction()
