# Container byte layout shared by the core and the container builder (tools/qiva-dlc).
# Included from core/CMakeLists.txt; kept as its own target so that the builder does not
# have to link the whole core.
qiva_add_library(qiva_dlc_format SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlc_format.cpp)
