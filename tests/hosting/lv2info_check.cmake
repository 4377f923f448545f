# Reads the built LV2 bundle with lilv's lv2info, as LV2 hosts would, and
# checks what it reports: URI, name, class, author, version, ports.
#   cmake -D LV2INFO=<lv2info> -D LV2_BUNDLE=<.../Veltrane.lv2> -P lv2info_check.cmake
get_filename_component(folder "${LV2_BUNDLE}" DIRECTORY)
# The system folder holds the LV2 core definitions that give classes names.
set(ENV{LV2_PATH} "${folder}:/usr/lib/lv2")
execute_process(COMMAND ${LV2INFO} urn:ulvo:veltrane
    RESULT_VARIABLE status OUTPUT_VARIABLE info ERROR_VARIABLE errors TIMEOUT 30)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lv2info failed (${status}):\n${errors}\n${info}")
endif()

set(expected
    "^urn:ulvo:veltrane\n"
    "\n[\t ]*Name:[\t ]*Veltrane\n"
    "\n[\t ]*Class:[\t ]*Limiter Plugin\n"
    "\n[\t ]*Author:[\t ]*Ulvo\n"
    "\n[\t ]*Has latency:[\t ]*yes"
    # Stereo in and out, the atom ports that carry parameters, latency and
    # the host's enable switch.
    "Symbol:[\t ]*audio_in_1\n"
    "Symbol:[\t ]*audio_in_2\n"
    "Symbol:[\t ]*audio_out_1\n"
    "Symbol:[\t ]*audio_out_2\n"
    "Symbol:[\t ]*latency\n"
    "Symbol:[\t ]*enabled\n"
    "Symbol:[\t ]*in\n"
    "Symbol:[\t ]*out\n")
foreach(pattern IN LISTS expected)
    if(NOT info MATCHES "${pattern}")
        message(FATAL_ERROR "lv2info output lacks '${pattern}':\n${info}")
    endif()
endforeach()
string(REGEX MATCHALL "Symbol:[\t ]*audio_" audio_ports "${info}")
list(LENGTH audio_ports audio_port_count)
if(NOT audio_port_count EQUAL 4)
    message(FATAL_ERROR "expected 4 audio ports, lv2info lists ${audio_port_count}:\n${info}")
endif()
if(info MATCHES "Author (Email|Homepage)")
    message(FATAL_ERROR "the bundle names no author address, lv2info shows one:\n${info}")
endif()

# The factory programs are the bundle's presets, by name.
foreach(preset "Default" "Transparent Master" "Streaming -14 LUFS / -1 dBTP" "Drum Bus")
    string(FIND "${info}" "${preset}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "lv2info lists no preset '${preset}':\n${info}")
    endif()
endforeach()

# The version, which lv2info does not print: 1.2.5 as LV2 minor and micro.
file(READ "${LV2_BUNDLE}/dsp.ttl" dsp)
foreach(pattern "lv2:minorVersion 2 ;" "lv2:microVersion 5 ;" "doap:revision \"1.2.5\"")
    string(FIND "${dsp}" "${pattern}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "dsp.ttl lacks '${pattern}'")
    endif()
endforeach()
# True Peak (p20) is a control like the others, writable and readable; the
# bypass (p19) stays the enable port's, readable only.
string(REGEX MATCH "\tpatch:writable\n[^;]*;" writable "${dsp}")
if(NOT writable MATCHES "plug:p20" OR writable MATCHES "plug:p19 ")
    message(FATAL_ERROR "dsp.ttl: p20 should be writable and p19 not:\n${writable}")
endif()
if(NOT dsp MATCHES "plug:p20\n[^.]*rdfs:label \"True Peak\"")
    message(FATAL_ERROR "dsp.ttl describes no True Peak parameter (p20)")
endif()
message(STATUS "lv2info:\n${info}")
