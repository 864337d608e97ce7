# Colour-manager libraries that each lack one of the 25 entry points the filter binds, for the
# binding's failure cases. The sources are generated: one stub per name, all answering 0.
set(kv_cm_entries
    CMOpen___ CMInitialize___ CMEnd___ CMClose___ CMSetInputGamma___ CMSetBrightness___
    CMSetContrast___ CMSetSaturation___ CMSetRedStrength___ CMSetGreenStrength___
    CMSetBlueStrength___ CMSetMediaType___ CMSetHalftoneType___ CMSetColorMatchIntent___
    CMSetTransformMethod___ CMSettingEnable___ CMGetDataVersion___ CMGetAttributeX___
    CMGetGrayTable___ CMBlockTransformRGBXtoCMYKX64___ CMinteporatRGBXtoCMYKX___
    CMinteporatRGBXtoCMYKX_C___ CMinteporatRGBXtoCMYKX_PSEUDO___ CMSetLutOutRate___
    CMSettingEnableForXNbit___)
set(kv_cm_fixture_dir "${CMAKE_CURRENT_BINARY_DIR}/ColorManagerFixtures")
foreach(missing IN LISTS kv_cm_entries)
    set(kv_cm_source "/* Generated: every bound colour-manager name but ${missing}. */\n")
    foreach(name IN LISTS kv_cm_entries)
        if(NOT name STREQUAL missing)
            string(APPEND kv_cm_source "unsigned int ${name}(void) { return 0; }\n")
        endif()
    endforeach()
    set(kv_cm_file "${kv_cm_fixture_dir}/Without${missing}.c")
    file(CONFIGURE OUTPUT "${kv_cm_file}" CONTENT "${kv_cm_source}")
    add_library(ColorManagerFixtureWithout${missing} MODULE "${kv_cm_file}")
    set_target_properties(ColorManagerFixtureWithout${missing} PROPERTIES
        C_VISIBILITY_PRESET default
        PREFIX ""
        OUTPUT_NAME "Without${missing}"
        LIBRARY_OUTPUT_DIRECTORY "${kv_cm_fixture_dir}")
    add_dependencies(OutputDevTests ColorManagerFixtureWithout${missing})
endforeach()
target_compile_definitions(OutputDevTests PRIVATE KV_CM_FIXTURE_DIR="${kv_cm_fixture_dir}")
if(TARGET KVLPColorManager)
    add_dependencies(OutputDevTests KVLPColorManager)
endif()
