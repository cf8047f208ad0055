# vesko_library(NAME DEPS ...): one static library per source folder, every .cpp in it.
function(vesko_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(vesko_${name} STATIC ${srcs})
    target_include_directories(vesko_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vesko_${name} PUBLIC ${A_DEPS})
  else()
    add_library(vesko_${name} INTERFACE)
    target_include_directories(vesko_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vesko_${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# vesko_tests(DEPS ...): every *_test.cpp of the folder becomes one test executable.
# The label comes from the file name: *_desktop_test.cpp (needs a display), *_audio_test.cpp
# (a sound server), *_keyring_test.cpp (a secret service), *_e2e_test.cpp; all others are unit.
function(vesko_tests)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target test_${folder}_${stem})
    add_executable(${target} ${src} ${support})
    target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE
      VESKO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
      VESKO_BINARY="$<TARGET_FILE:vesko>"
      VESKO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    set(label unit)
    foreach(kind desktop audio keyring e2e)
      if(stem MATCHES "_${kind}_test$")
        set(label ${kind})
      endif()
    endforeach()
    add_test(NAME ${folder}/${stem} COMMAND ${target})
    set_tests_properties(${folder}/${stem} PROPERTIES LABELS ${label} TIMEOUT 300)
    # Desktop tests share one display: one at a time, so none loses focus to another's window.
    # Sound-server tests and desktop tests both play into the one virtual microphone, so they
    # take the same lock: two tones at once would each be heard in the other's recording.
    if(label STREQUAL "desktop" OR label STREQUAL "audio")
      set_tests_properties(${folder}/${stem} PROPERTIES RESOURCE_LOCK display)
    endif()
  endforeach()
endfunction()
