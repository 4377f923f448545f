# Run after the framework has written the LV2 bundle's Turtle files, to
# correct what it writes for every plug-in:
# - the type is a plain lv2:Plugin, so hosts would file the limiter under no
#   category: lv2:LimiterPlugin is added beside it;
# - with no company web site or e-mail set, the author's homepage and mailbox
#   are written as <>, which resolves to dsp.ttl itself and shows up in hosts
#   as the author's address: those two lines are dropped;
# - every parameter is listed as patch:writable, the meters too: the meters
#   (p4, p5, p6, p9, p10) stay patch:readable only, so hosts show them as
#   read-only outputs and offer no control or automation lane for them;
#   so does the bypass (p19), which LV2 hosts switch through the plug-in's
#   enable port (the wrapper sets p19 from it before every block).
# Running it twice changes nothing.
#   cmake -D BUNDLE=<dir of the .lv2 bundle> -P Lv2PluginClass.cmake
foreach(ttl manifest.ttl dsp.ttl)
    set(path "${BUNDLE}/${ttl}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "LV2 bundle file missing: ${path}")
    endif()
    file(READ "${path}" text)
    string(REPLACE "\ta lv2:Plugin ;" "\ta lv2:Plugin , lv2:LimiterPlugin ;" patched "${text}")
    string(REPLACE "\t\tfoaf:homepage <> ;\n" "" patched "${patched}")
    string(REPLACE "\t\tfoaf:mbox <> ;\n" "" patched "${patched}")
    string(REGEX MATCH "\tpatch:writable\n[^;]*;" writable "${patched}")
    if(writable)
        set(readOnly "${writable}")
        foreach(output p4 p5 p6 p9 p10 p19)
            string(REPLACE "\n\t\tplug:${output} ," "" readOnly "${readOnly}")
        endforeach()
        string(REPLACE "${writable}" "${readOnly}" patched "${patched}")
    endif()
    if(NOT patched MATCHES "lv2:LimiterPlugin")
        message(FATAL_ERROR "No plug-in type found to extend in ${path}")
    endif()
    if(NOT patched STREQUAL text)
        file(WRITE "${path}" "${patched}")
    endif()
endforeach()
