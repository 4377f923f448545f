# Runs the generator into OUT_DIR and compares each picture byte for byte
# with the committed one in REFERENCE_DIR.
file(MAKE_DIRECTORY ${OUT_DIR})
execute_process(COMMAND ${GENERATOR} ${OUT_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "veltrane-artwork failed: ${result}")
endif()
foreach(name knob_strip.png background.png loudness_panel.png
             knob_still_2x.png knob_ring_2x.png background_2x.png loudness_panel_2x.png)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
        ${OUT_DIR}/${name} ${REFERENCE_DIR}/${name}
        RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        message(FATAL_ERROR "artwork/${name} is not what the generator draws; "
                            "run the regenerate-artwork target and commit the result")
    endif()
endforeach()
