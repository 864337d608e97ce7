# Installation as a printer driver: `cmake --install <build> [--prefix <folder>]`.
#
#   <KV_INSTALL_SERVERBIN>/filter/pdftokqppage2   the filter, in the CUPS server's filter folder
#   <KV_INSTALL_PPD_DIR>/KOLVA-LP.ppd              where the server's driver lookup finds PPDs
#   <KV_INSTALL_ROOT_DIR>/...                      the root tree: bundles, data, the PPD, and the
#                                                  platform stand-ins in System/Library/Frameworks
#
# Relative folders are taken under the prefix. The filter reaches the platform stand-ins through
# an $ORIGIN run path, and the root-mapping layer takes the tree that holds it as the root, so an
# installed filter needs no environment variable.

# A driver goes where the server looks: the server's own prefix unless another is given.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Install prefix (the CUPS server's)" FORCE)
endif()

function(kv_cups_folder query fallback out)
    execute_process(COMMAND cups-config ${query} OUTPUT_VARIABLE folder
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed OR folder STREQUAL "")
        set(folder "${fallback}")
    endif()
    # The server's own folders are under /usr: kept relative, so that a prefix moves them.
    string(REGEX REPLACE "^/usr/" "" folder "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
endfunction()

kv_cups_folder(--serverbin /usr/lib/cups kv_serverbin)
kv_cups_folder(--datadir /usr/share/cups kv_datadir)
set(KV_INSTALL_SERVERBIN "${kv_serverbin}" CACHE STRING
    "The CUPS server's ServerBin (filter programs go into its filter folder)")
set(KV_INSTALL_PPD_DIR "${kv_datadir}/model/kolva" CACHE STRING
    "Folder of the driver's PPD, among those the CUPS server searches for models")
set(KV_INSTALL_ROOT_DIR "lib/kolva/root" CACHE STRING
    "The installed root tree onto which /Library, /System, /Users and /Applications are mapped")

set(kv_filter_dir "${KV_INSTALL_SERVERBIN}/filter")
set(kv_frameworks_dir "${KV_INSTALL_ROOT_DIR}/System/Library/Frameworks")

# Run path from one install folder to another: $ORIGIN-relative, unless only the target is
# absolute (then the prefix, known only at install time, does not move it).
function(kv_origin_path from to out)
    if(IS_ABSOLUTE "${to}" AND NOT IS_ABSOLUTE "${from}")
        set(${out} "${to}" PARENT_SCOPE)
        return()
    endif()
    if(NOT IS_ABSOLUTE "${from}")
        set(from "/prefix/${from}")
    endif()
    if(NOT IS_ABSOLUTE "${to}")
        set(to "/prefix/${to}")
    endif()
    file(RELATIVE_PATH rel "${from}" "${to}")
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
endfunction()

# The platform stand-ins: every shared library under Platform/.
function(kv_collect_shared dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    set(found "")
    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            list(APPEND found ${t})
        endif()
    endforeach()
    foreach(sub IN LISTS subdirs)
        kv_collect_shared("${sub}" more)
        list(APPEND found ${more})
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

kv_collect_shared("${CMAKE_SOURCE_DIR}/Platform" kv_platform_libs)
foreach(lib IN LISTS kv_platform_libs)
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${lib} LIBRARY DESTINATION "${kv_frameworks_dir}")
endforeach()

if(TARGET pdftokqppage2)
    kv_origin_path("${kv_filter_dir}" "${kv_frameworks_dir}" kv_rpath)
    set_target_properties(pdftokqppage2 PROPERTIES INSTALL_RPATH "${kv_rpath}")
    install(TARGETS pdftokqppage2 RUNTIME DESTINATION "${kv_filter_dir}")
    install(DIRECTORY "${CMAKE_BINARY_DIR}/Filter/en.lproj" DESTINATION "${kv_filter_dir}")
endif()

# The staged tree without the tests' folder and the bundles' code, which is installed from its
# targets so that each gets its install run path.
get_property(kv_bundles GLOBAL PROPERTY KV_INSTALLED_BUNDLES)
# Run-time files the tests left in the staged caches stay behind.
set(kv_excluded PATTERN "Test" EXCLUDE REGEX "/Library/Caches/." EXCLUDE)
foreach(bundle IN LISTS kv_bundles)
    get_target_property(name ${bundle} OUTPUT_NAME)
    get_target_property(exe_dir ${bundle} KV_BUNDLE_EXE_DIR)
    list(APPEND kv_excluded REGEX "/${exe_dir}/${name}$" EXCLUDE)
    kv_origin_path("${KV_INSTALL_ROOT_DIR}/${exe_dir}" "${kv_frameworks_dir}" kv_rpath)
    set_target_properties(${bundle} PROPERTIES INSTALL_RPATH "${kv_rpath}")
    install(TARGETS ${bundle} LIBRARY DESTINATION "${KV_INSTALL_ROOT_DIR}/${exe_dir}")
endforeach()
# The staged text framework is a link into the build tree: the installed one points at the
# installed library beside it instead.
if(TARGET KVCoreText)
    list(APPEND kv_excluded REGEX "/CoreText.framework/CoreText$" EXCLUDE)
endif()
install(DIRECTORY "${KV_ROOT_DIR}/" DESTINATION "${KV_INSTALL_ROOT_DIR}" USE_SOURCE_PERMISSIONS
        ${kv_excluded})
if(TARGET KVCoreText)
    set(kv_ct_link "${kv_frameworks_dir}/CoreText.framework/CoreText")
    install(CODE "
        set(link \"${kv_ct_link}\")
        if(NOT IS_ABSOLUTE \"\${link}\")
            set(link \"\${CMAKE_INSTALL_PREFIX}/\${link}\")
        endif()
        file(CREATE_LINK \"../$<TARGET_FILE_NAME:KVCoreText>\" \"\$ENV{DESTDIR}\${link}\" SYMBOLIC)
    ")
endif()

install(FILES "${CMAKE_SOURCE_DIR}/Resources/PPD/KOLVA-LP.ppd" DESTINATION "${KV_INSTALL_PPD_DIR}")
