# add_subdirectory for a folder that may not exist yet in a partial checkout.
function(qiva_add_subdirectory_if_present dir)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endfunction()

# Adds every immediate sub-folder that carries a CMakeLists.txt, in name order.
function(qiva_add_all_subdirectories)
    file(GLOB _children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _children)
    foreach(child IN LISTS _children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# Applies the project's warning set to a target of our own code.
function(qiva_target_warnings target)
    target_compile_options(${target} PRIVATE ${QIVA_WARNING_FLAGS})
endfunction()

# qiva_add_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# The include root is the repository root, so headers are included as "core/lib_qiva.h".
function(qiva_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    qiva_target_warnings(${name})
endfunction()

# qiva_add_executable(name SOURCES ... [LIBS ...])
function(qiva_add_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    qiva_target_warnings(${name})
endfunction()

# qiva_add_test(name LABEL subsystem SOURCES ... [LIBS ...])
# One GoogleTest binary per call; every test case becomes a CTest test carrying the label,
# so a sanitizer job can pick a subsystem with `ctest -L label`. The shared test main sets
# QIVA_BINARY_DIR (the build directory, to find built tools) and quiet logging defaults.
function(qiva_add_test name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} qiva_test_main GTest::gtest GTest::gmock)
    qiva_target_warnings(${name})
    set_property(GLOBAL APPEND PROPERTY QIVA_TEST_LABELS ${ARG_LABEL})
    set_property(GLOBAL APPEND PROPERTY QIVA_TESTS_${ARG_LABEL} ${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 120)
endfunction()

# One build target per test label (qiva_tests_<label>), so that a job can build just the
# subsystems it runs. Called once, after every test folder was added.
function(qiva_add_label_targets)
    get_property(labels GLOBAL PROPERTY QIVA_TEST_LABELS)
    list(REMOVE_DUPLICATES labels)
    foreach(label IN LISTS labels)
        get_property(targets GLOBAL PROPERTY QIVA_TESTS_${label})
        add_custom_target(qiva_tests_${label} DEPENDS ${targets})
    endforeach()
endfunction()
