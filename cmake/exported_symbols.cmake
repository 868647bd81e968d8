# The registration list of the program: one call per static descriptor of
# the build (component types, resource types, script libraries, adapters,
# extensions ...), made by dmExportedSymbols before the engine starts.
#
# vk_export_symbol(POSITION <n> FUNCTION <name> LIBRARY <target>)
#   Adds the registration function `void <name>()` of <target> at place <n>
#   of the list (lower places are called first). Any folder may call it.
function(vk_export_symbol)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "POSITION;FUNCTION;LIBRARY" "")
  if(NOT ARG_POSITION OR NOT ARG_FUNCTION OR NOT ARG_LIBRARY)
    message(FATAL_ERROR "vk_export_symbol needs POSITION, FUNCTION and LIBRARY")
  endif()
  math(EXPR padded "100000 + ${ARG_POSITION}")
  set_property(GLOBAL APPEND PROPERTY VK_EXPORTED_SYMBOLS "${padded}|${ARG_FUNCTION}|${ARG_LIBRARY}")
endfunction()

# Writes the source of dmExportedSymbols into the library TARGET once every
# folder has been read, and links the libraries that define the functions.
function(vk_exported_symbols_library target output)
  # Deferred arguments are expanded when the call runs: bake the values in.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _vk_write_exported_symbols [[${target}]] [[${output}]])")
endfunction()

function(_vk_write_exported_symbols target output)
  get_property(entries GLOBAL PROPERTY VK_EXPORTED_SYMBOLS)
  list(SORT entries)
  set(declarations "")
  set(calls "")
  set(libraries "")
  foreach(entry ${entries})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 1 function)
    list(GET parts 2 library)
    string(APPEND declarations "void ${function}();\n")
    string(APPEND calls "    ${function}();\n")
    list(APPEND libraries ${library})
  endforeach()
  list(REMOVE_DUPLICATES libraries)
  file(GENERATE OUTPUT ${output} CONTENT
"// Generated at configure time from the vk_export_symbol calls of the build.
${declarations}
void dmExportedSymbols()
{
${calls}}
")
  target_link_libraries(${target} PRIVATE ${libraries})
endfunction()
