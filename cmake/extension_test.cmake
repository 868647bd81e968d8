# Test games of extensions: every folder below CASES_DIR is one case, a
# main.script (and whatever else it holds) laid over a common skeleton (a
# collection with one game object running /main/main.script, and the Lua
# module "host.check"), packed into OUTPUT_DIR/<case>/ with its
# game.projectc. Tests run them with the program quarrytide (see
# extensions/test_host/extension_test_host.h).
#
# vk_extension_test_games(TARGET <name> CASES_DIR <dir> OUTPUT_DIR <dir>
#                         [COMMON_DIR <dir>])
#   The target <name> builds every case. The files of COMMON_DIR (Lua modules
#   the cases share) go into every case too.
function(vk_extension_test_games)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;CASES_DIR;OUTPUT_DIR;COMMON_DIR" "")
  get_filename_component(cases ${ARG_CASES_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output ${ARG_OUTPUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(skeleton ${PROJECT_SOURCE_DIR}/extensions/test_host/game)
  add_custom_target(${ARG_TARGET} ALL)
  file(GLOB case_dirs LIST_DIRECTORIES true ${cases}/*)
  foreach(case_dir ${case_dirs})
    if(NOT IS_DIRECTORY ${case_dir})
      continue()
    endif()
    get_filename_component(case ${case_dir} NAME)
    set(staging ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_staging/${case})
    file(GLOB_RECURSE skeleton_files RELATIVE ${skeleton} ${skeleton}/*)
    file(GLOB_RECURSE case_files RELATIVE ${case_dir} ${case_dir}/*)
    foreach(f ${skeleton_files})
      if(NOT f STREQUAL "game.project")
        configure_file(${skeleton}/${f} ${staging}/${f} COPYONLY)
      endif()
    endforeach()
    if(ARG_COMMON_DIR)
      get_filename_component(common ${ARG_COMMON_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      file(GLOB_RECURSE common_files RELATIVE ${common} ${common}/*)
      foreach(f ${common_files})
        configure_file(${common}/${f} ${staging}/${f} COPYONLY)
      endforeach()
    endif()
    foreach(f ${case_files})
      configure_file(${case_dir}/${f} ${staging}/${f} COPYONLY)
    endforeach()
    configure_file(${skeleton}/game.project ${output}/${case}/game.projectc COPYONLY)
    set(case_target ${ARG_TARGET}_${case})
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL vk_pack_archive TARGET [[${case_target}]] SOURCE_DIR [[${staging}]] OUTPUT_DIR [[${output}/${case}]] BUILTINS)")
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL add_dependencies [[${ARG_TARGET}]] [[${case_target}]])")
  endforeach()
endfunction()

# vk_extension_game_tests(LABEL <label> LIBS <libs...> [TSAN <stems...>])
#   The tests of the calling folder (test/test_*.cpp, see vk_tests) run the
#   test games of test/games/cases (with test/games/common, when there is
#   one) with the program; each gets VK_QUARRYTIDE,
#   VK_TEST_GAMES (the packed games) and VK_TEST_DATA_DIR (test/data).
#   TSAN names the tests that also carry the label tsan (see vk_tests).
function(vk_extension_game_tests)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "LABEL" "LIBS;TSAN")
  if(NOT VK_TESTS)
    return()
  endif()
  set(common)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/test/games/common)
    set(common COMMON_DIR test/games/common)
  endif()
  vk_extension_test_games(TARGET ${ARG_LABEL}_test_games CASES_DIR test/games/cases OUTPUT_DIR test_games ${common})
  vk_tests(${ARG_LABEL} ${ARG_LIBS}
    INCLUDES ${PROJECT_SOURCE_DIR}/extensions/test_host
    DEFINITIONS VK_QUARRYTIDE="$<TARGET_FILE:quarrytide>" VK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/data"
      VK_TEST_GAMES="${CMAKE_CURRENT_BINARY_DIR}/test_games"
    DEPENDS quarrytide ${ARG_LABEL}_test_games TSAN ${ARG_TSAN})
endfunction()
