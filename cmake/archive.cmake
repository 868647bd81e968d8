# Game archives: the content key and packing content at build time with the
# content packer (tools/packer).

# The cipher only obfuscates archive entries: the key is compiled into the
# engine. Release content sets its own key; this default is for tests.
set(VK_CONTENT_KEY "not-a-secret-key" CACHE STRING
  "16-character key with which the packer enciphers and the engine deciphers archive entries")
string(LENGTH "${VK_CONTENT_KEY}" vk_content_key_length)
if(NOT vk_content_key_length EQUAL 16)
  message(FATAL_ERROR "VK_CONTENT_KEY must have 16 characters (it has ${vk_content_key_length})")
endif()

# vk_write_reference_chain(DIR <dir> NAME <name> LENGTH <n> FILES <var>)
#   Writes text sources below DIR/NAME of a chain of references: the
#   collection "/NAME/c.collectionc" names the object "/NAME/g0.goc"; each
#   object gI up to gN-1 holds the factory "/NAME/fI.factoryc" whose
#   prototype is the next object. Loading the collection nests 2 * N + 2
#   gets. FILES names the list of the files written.
function(vk_write_reference_chain)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "DIR;NAME;LENGTH;FILES" "")
  set(dir ${ARG_DIR}/${ARG_NAME})
  set(go_head "# proto-file: gameobject/gameobject_ddf.proto\n# proto-message: dmGameObjectDDF.PrototypeDesc\n")
  set(files ${dir}/c.collectionc.pbtxt)
  file(CONFIGURE OUTPUT ${dir}/c.collectionc.pbtxt CONTENT "# proto-file: gameobject/gameobject_ddf.proto
# proto-message: dmGameObjectDDF.CollectionDesc
name: \"${ARG_NAME}\"
instances {
  id: \"/first\"
  prototype: \"/${ARG_NAME}/g0.goc\"
}
")
  foreach(i RANGE ${ARG_LENGTH})
    set(go "${go_head}")
    if(i LESS ARG_LENGTH)
      math(EXPR next "${i} + 1")
      string(APPEND go "components {\n  id: \"factory\"\n  component: \"/${ARG_NAME}/f${i}.factoryc\"\n}\n")
      file(CONFIGURE OUTPUT ${dir}/f${i}.factoryc.pbtxt CONTENT
        "# proto-file: gamesys/factory_ddf.proto\n# proto-message: dmGameSystemDDF.FactoryDesc\nprototype: \"/${ARG_NAME}/g${next}.goc\"\n")
      list(APPEND files ${dir}/f${i}.factoryc.pbtxt)
    endif()
    file(CONFIGURE OUTPUT ${dir}/g${i}.goc.pbtxt CONTENT "${go}")
    list(APPEND files ${dir}/g${i}.goc.pbtxt)
  endforeach()
  set(${ARG_FILES} ${files} PARENT_SCOPE)
endfunction()

# vk_pack_archive(TARGET <name> SOURCE_DIR <dir> OUTPUT_DIR <dir> [STEM <stem>]
#                 [COMPRESS] [ENCRYPT] [BUILTINS] [KEY <key>] [DIGEST md5|sha1|sha256|sha512]
#                 [EXCLUDE </path>...] [EXTRA_SOURCE_DIR <dir>... EXTRA_INPUTS <file>...]
#                 [UNCHECKED_REFERENCES] [REFERENCES <file>])
#   Packs every file below SOURCE_DIR (and with BUILTINS the engine's own
#   content in engine/content, such as "/builtins/render/default.renderc") into
#   OUTPUT_DIR/STEM.arci, .arcd and
#   .dmanifest (STEM defaults to "game"); the target NAME, built by default,
#   produces them. "*.pbtxt" files are protobuf text compiled with the
#   message definitions of every vk_ddf_library declared so far. ENCRYPT uses
#   VK_CONTENT_KEY unless KEY is given. EXCLUDE lists resources that the
#   manifest names but the archive leaves out. EXTRA_SOURCE_DIR folders are packed too;
#   EXTRA_INPUTS are the files of it that the build generates.
#   UNCHECKED_REFERENCES packs references of types their fields cannot hold
#   (for runtime tests of the refusal); REFERENCES lists every reference.
function(vk_pack_archive)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "COMPRESS;ENCRYPT;BUILTINS;UNCHECKED_REFERENCES" "TARGET;SOURCE_DIR;OUTPUT_DIR;STEM;KEY;DIGEST;REFERENCES" "EXCLUDE;EXTRA_SOURCE_DIR;EXTRA_INPUTS")
  get_filename_component(source ${ARG_SOURCE_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output ${ARG_OUTPUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT ARG_STEM)
    set(ARG_STEM game)
  endif()
  if(NOT ARG_KEY)
    set(ARG_KEY ${VK_CONTENT_KEY})
  endif()

  set(args --source ${source} --output ${output}/${ARG_STEM})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${source}/*)
  if(ARG_BUILTINS)
    list(APPEND args --builtins ${PROJECT_SOURCE_DIR}/engine/content)
    file(GLOB_RECURSE builtins CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/engine/content/*)
    list(APPEND inputs ${builtins})
  else()
    list(APPEND args --no-builtins)
  endif()
  foreach(dir ${ARG_EXTRA_SOURCE_DIR})
    list(APPEND args --source ${dir})
  endforeach()
  list(APPEND inputs ${ARG_EXTRA_INPUTS})
  if(ARG_COMPRESS)
    list(APPEND args --compress)
  endif()
  if(ARG_ENCRYPT)
    list(APPEND args --encrypt --key ${ARG_KEY})
  endif()
  if(ARG_DIGEST)
    list(APPEND args --digest ${ARG_DIGEST})
  endif()
  if(ARG_UNCHECKED_REFERENCES)
    list(APPEND args --unchecked-references)
  endif()
  set(reference_list)
  if(ARG_REFERENCES)
    list(APPEND args --references ${ARG_REFERENCES})
    set(reference_list ${ARG_REFERENCES})
  endif()
  foreach(path ${ARG_EXCLUDE})
    list(APPEND args --exclude ${path})
  endforeach()

  get_property(roots GLOBAL PROPERTY VK_DDF_ROOTS)
  set(protos)
  foreach(root ${roots})
    list(APPEND args --proto-path ${root})
    file(GLOB_RECURSE root_protos CONFIGURE_DEPENDS ${root}/*.proto)
    list(APPEND protos ${root_protos})
  endforeach()

  set(outputs ${output}/${ARG_STEM}.arci ${output}/${ARG_STEM}.arcd ${output}/${ARG_STEM}.dmanifest)
  add_custom_command(
    OUTPUT ${outputs} ${reference_list}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:packer> ${args}
    DEPENDS packer ${inputs} ${protos}
    COMMENT "Packing ${ARG_SOURCE_DIR} into ${ARG_STEM}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${outputs})
endfunction()
