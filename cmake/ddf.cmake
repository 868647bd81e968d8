# Records and descriptors generated from message definitions (.proto) by the
# descriptor generator (tools/ddfgen, a protoc plugin).

find_package(Protobuf REQUIRED)

# vk_ddf_library(NAME ROOT <dir> PROTOS <file.proto>... [LINK <library>...])
#   Generates a header and a source per definition (PROTOS are paths below
#   ROOT; the header of ROOT/a/b.proto is included as "a/b.h") and builds
#   them into the library NAME. ROOT is also an import root, for this call
#   and every later one; LINK names the libraries that the imported
#   definitions belong to. NAME links its objects whole, so every generated
#   unit registers its descriptors even when nothing refers to them.
function(vk_ddf_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "ROOT" "PROTOS;LINK")
  get_filename_component(root ${ARG_ROOT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY VK_DDF_ROOTS ${root})
  get_property(roots GLOBAL PROPERTY VK_DDF_ROOTS)
  list(REMOVE_DUPLICATES roots)
  set(import_flags)
  foreach(dir ${roots})
    list(APPEND import_flags -I${dir})
  endforeach()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_gen)
  file(MAKE_DIRECTORY ${out})
  set(sources)
  foreach(proto ${ARG_PROTOS})
    string(REGEX REPLACE "\\.proto$" "" stem ${proto})
    string(MAKE_C_IDENTIFIER ${stem} depname)
    add_custom_command(
      # protoc names the outputs in the depfile in sorted order.
      OUTPUT ${out}/${stem}.cpp ${out}/${stem}.h
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
              $<TARGET_FILE:protobuf::protoc>
              --plugin=protoc-gen-ddf=$<TARGET_FILE:protoc-gen-ddf>
              --ddf_out=${out}
              --dependency_out=${out}/${depname}.d
              ${import_flags} ${root}/${proto}
      DEPENDS ${root}/${proto} protoc-gen-ddf
      DEPFILE ${out}/${depname}.d
      COMMENT "Generating descriptors from ${proto}"
      VERBATIM)
    list(APPEND sources ${out}/${stem}.cpp)
  endforeach()

  vk_library(${name}_units ${sources})
  target_include_directories(${name}_units PUBLIC ${out})
  target_link_libraries(${name}_units PUBLIC ddf ${ARG_LINK})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_units>")
endfunction()

# vk_encode_text(OUTPUT <file> TEXT <file> TYPE <message type> PROTO <definition>
#                IMPORT <dir>... [DEPENDS <file>...])
#   Encodes a message written as protobuf text into the wire format with
#   protoc at build time. PROTO is a path below one of the IMPORT folders.
function(vk_encode_text)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "OUTPUT;TEXT;TYPE;PROTO" "IMPORT;DEPENDS")
  set(import_flags)
  foreach(dir ${ARG_IMPORT})
    list(APPEND import_flags -I${dir})
  endforeach()
  get_filename_component(name ${ARG_TEXT} NAME)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND sh -c "in=\"$1\"; out=\"$2\"; shift 2; \"$@\" < \"$in\" > \"$out\" || { rm -f \"$out\"; exit 1; }" sh
            ${ARG_TEXT} ${ARG_OUTPUT}
            $<TARGET_FILE:protobuf::protoc> --encode=${ARG_TYPE} ${import_flags} ${ARG_PROTO}
    DEPENDS ${ARG_TEXT} ${ARG_DEPENDS}
    COMMENT "Encoding ${name}"
    VERBATIM)
endfunction()
