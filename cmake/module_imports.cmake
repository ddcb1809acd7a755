# The KERNEL32.dll services the Windows module calls, and nothing else: the module imports exactly
# these. The checks of the built DLLs compare against this list, and where no import library
# exists (ARM64) the build makes one from it.
set(LUMIVAR_KERNEL32_SERVICES CloseHandle CreateFileA CreateFileW LocalAlloc LocalFree ReadFile
                              SetFilePointer lstrlenA)

# Writes a module-definition file naming KERNEL32.dll's services, for llvm-dlltool.
function(lumivar_write_kernel32_def path)
  string(JOIN "\n" services ${LUMIVAR_KERNEL32_SERVICES})
  file(CONFIGURE OUTPUT ${path} CONTENT "LIBRARY KERNEL32.dll\nEXPORTS\n${services}\n" @ONLY)
endfunction()
