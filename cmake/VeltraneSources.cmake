add_subdirectory(binding)

# Every source of the plug-in goes into the one shared-code target that
# juce_add_plugin made; the format wrappers, the tests, the benchmarks and
# the tools all link it, so nothing is compiled twice.
file(GLOB VELTRANE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/compressor/*.cpp
    ${PROJECT_SOURCE_DIR}/binding/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/analysis/*.cpp
    ${PROJECT_SOURCE_DIR}/presets/*.cpp
    ${PROJECT_SOURCE_DIR}/lookandfeel/*.cpp)
target_sources(Veltrane PRIVATE ${VELTRANE_SOURCES})
target_include_directories(Veltrane PUBLIC ${PROJECT_SOURCE_DIR})

# Artwork and the interface font are compiled in.
file(GLOB VELTRANE_ARTWORK CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/artwork/*.png)
set(VELTRANE_FONT /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf)
juce_add_binary_data(VeltraneBinaryData
    HEADER_NAME VeltraneBinaryData.h
    NAMESPACE VeltraneBinaryData
    SOURCES ${VELTRANE_ARTWORK} ${VELTRANE_FONT})

# The window's loudness panel measures through libebur128, as the renderer does.
pkg_check_modules(VELTRANE_LOUDNESS REQUIRED IMPORTED_TARGET libebur128)
# The Standalone reads the desktop's Xft.dpi from the X server's resources.
pkg_check_modules(VELTRANE_X11 REQUIRED IMPORTED_TARGET x11)

# The framework's headers and sources are its own code, not ours to fix:
# its headers are system headers, so that their warnings (GCC 12 finds
# dangling pointers in its listener lists) stay out of the build's output
# while ours stay in, and its sources, which the plug-in's target compiles,
# are compiled without warnings (GCC still reports a header's code where
# it is inlined into them).
get_target_property(VELTRANE_JUCE_MODULES juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(Veltrane SYSTEM PUBLIC ${VELTRANE_JUCE_MODULES})
file(GLOB VELTRANE_JUCE_SOURCES ${VELTRANE_JUCE_MODULES}/*/*.cpp)
set_source_files_properties(${VELTRANE_JUCE_SOURCES} TARGET_DIRECTORY Veltrane PROPERTIES COMPILE_OPTIONS -w)

target_link_libraries(Veltrane
    PRIVATE
        VeltraneBinaryData
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_opengl
        juce::juce_dsp
        PkgConfig::VELTRANE_X11
    PUBLIC
        PkgConfig::VELTRANE_CODECS
        PkgConfig::VELTRANE_LOUDNESS
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# What tests, benchmarks and tools link: the compiled plug-in code plus the
# include paths and definitions it was compiled with.
add_library(veltrane_core INTERFACE)
target_link_libraries(veltrane_core INTERFACE Veltrane)
target_include_directories(veltrane_core INTERFACE
    $<TARGET_PROPERTY:Veltrane,INCLUDE_DIRECTORIES>)
target_compile_definitions(veltrane_core INTERFACE
    $<TARGET_PROPERTY:Veltrane,COMPILE_DEFINITIONS>)

include(CTest)
enable_testing()
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

add_subdirectory(tests)
add_subdirectory(bench)
add_subdirectory(tools)
if(VELTRANE_FUZZ)
    add_subdirectory(fuzz)
endif()
