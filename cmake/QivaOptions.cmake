# Compiler flags shared by every target of the project.
set(QIVA_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference)
if(QIVA_WERROR)
    list(APPEND QIVA_WARNING_FLAGS -Werror)
endif()

if(QIVA_SANITIZE)
    string(REPLACE ";" "," _qiva_san "${QIVA_SANITIZE}")
    add_compile_options(-fsanitize=${_qiva_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_qiva_san})
endif()
