# Placeholder until the asset pipeline lands: an empty asset library.
add_library(tasven_assets STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(tasven_assets PUBLIC tasven_core)
