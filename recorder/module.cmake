# Quillmoor.asi, the module players install, and the import library it links against.
enable_language(RC)

# Import library mapping the plain names of host/host.h onto the host's decorated exports.
set(hostImports ${CMAKE_BINARY_DIR}/ScriptHookV-imports.a)
add_custom_command(OUTPUT ${hostImports}
    COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/host/ScriptHookV.def -D ScriptHookV.dll -l ${hostImports}
    DEPENDS ${CMAKE_SOURCE_DIR}/host/ScriptHookV.def
    VERBATIM)
add_custom_target(host_imports DEPENDS ${hostImports})

# The module players install. The runtime is linked in, so it needs no DLL beside it,
# and --exclude-all-symbols keeps GNU ld from exporting every global. The lock between
# processes comes as a source of its own, so that a benchmark can build the module without it.
configure_file(${CMAKE_SOURCE_DIR}/recorder/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)
function(quillmoor_module name lockSource)
    add_library(${name} MODULE ${CMAKE_BINARY_DIR}/version.rc ${CMAKE_SOURCE_DIR}/platform/windows/${lockSource})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".asi")
    add_dependencies(${name} host_imports)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,quillmoor_core>"
                          ${CMAKE_BINARY_DIR}/ScriptHookV-imports.a kernel32 user32)
    target_link_options(${name} PRIVATE -static -s -Wl,--exclude-all-symbols)
endfunction()
quillmoor_module(Quillmoor append_lock.cpp)

