# kv_add_bundle: stage a shared-library target as a bundle in the root tree.
#
#   kv_add_bundle(<target>
#       NAME <BundleName>              # file name without extension, also the executable's name
#       EXTENSION framework|bundle|plugin
#       DESTINATION <absolute system path of the folder that holds the bundle>
#       IDENTIFIER <reverse-domain bundle identifier>
#       [VERSION <short version string>]
#       [RESOURCES <files...>])        # copied into the bundle's Resources folder
#
# Layouts (the bundle code of the CoreFoundation stand-in reads both):
#   <Name>.framework/<Name>, <Name>.framework/Resources/Info.plist, <Name>.framework/Resources/...
#   <Name>.bundle/Contents/Info.plist, <Name>.bundle/Contents/MacOS/<Name>,
#   <Name>.bundle/Contents/Resources/...
function(kv_add_bundle target)
    cmake_parse_arguments(B "" "NAME;EXTENSION;DESTINATION;IDENTIFIER;VERSION" "RESOURCES" ${ARGN})
    if(NOT B_NAME OR NOT B_EXTENSION OR NOT B_DESTINATION OR NOT B_IDENTIFIER)
        message(FATAL_ERROR "kv_add_bundle(${target}): NAME, EXTENSION, DESTINATION and IDENTIFIER are required")
    endif()
    if(NOT B_VERSION)
        set(B_VERSION "1.0.0")
    endif()
    set(top "${KV_ROOT_DIR}${B_DESTINATION}/${B_NAME}.${B_EXTENSION}")
    if(B_EXTENSION STREQUAL "framework")
        set(exe_dir "${top}")
        set(res_dir "${top}/Resources")
        set(plist "${res_dir}/Info.plist")
    else()
        set(exe_dir "${top}/Contents/MacOS")
        set(res_dir "${top}/Contents/Resources")
        set(plist "${top}/Contents/Info.plist")
    endif()
    file(MAKE_DIRECTORY "${exe_dir}" "${res_dir}")
    set(KV_BUNDLE_NAME "${B_NAME}")
    set(KV_BUNDLE_IDENTIFIER "${B_IDENTIFIER}")
    set(KV_BUNDLE_VERSION "${B_VERSION}")
    set(KV_BUNDLE_PACKAGE_TYPE "BNDL")
    if(B_EXTENSION STREQUAL "framework")
        set(KV_BUNDLE_PACKAGE_TYPE "FMWK")
    endif()
    configure_file("${CMAKE_SOURCE_DIR}/cmake/Info.plist.in" "${plist}" @ONLY)
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        SUFFIX ""
        OUTPUT_NAME "${B_NAME}"
        LIBRARY_OUTPUT_DIRECTORY "${exe_dir}")
    foreach(res IN LISTS B_RESOURCES)
        get_filename_component(res_name "${res}" NAME)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different "${res}" "${res_dir}/${res_name}")
    endforeach()
    set_property(TARGET ${target} PROPERTY KV_BUNDLE_PATH "${top}")
    # Installed with the root tree, except the tests' own bundles.
    if(NOT B_DESTINATION MATCHES "^/Library/Printers/KOLVA/Test(/|$)")
        file(RELATIVE_PATH exe_rel "${KV_ROOT_DIR}" "${exe_dir}")
        set_property(TARGET ${target} PROPERTY KV_BUNDLE_EXE_DIR "${exe_rel}")
        set_property(GLOBAL APPEND PROPERTY KV_INSTALLED_BUNDLES ${target})
    endif()
endfunction()

# kv_link_platform: link the root-mapping layer directly into an executable, ahead of the C
# library, so that its file-system entry points win for every module of the process.
function(kv_link_platform target)
    target_link_libraries(${target} PRIVATE -Wl,--no-as-needed KVRootMap -Wl,--as-needed)
endfunction()

# kv_filter_group(<var> <library>...): in <var>, the filter's libraries given, then each other
# part of the filter that is built, as one link group the linker rescans: the parts call each
# other both ways.
function(kv_filter_group var)
    set(libs ${ARGN})
    foreach(part PDF Font OutputDev Marks Job)
        if(TARGET Filter${part} AND NOT Filter${part} IN_LIST libs)
            list(APPEND libs Filter${part})
        endif()
    endforeach()
    list(JOIN libs "," group)
    set(${var} "$<LINK_GROUP:RESCAN,${group}>" PARENT_SCOPE)
endfunction()
