# The asset test runs the generator, so build it first.
add_dependencies(assets_test assetgen)
# It also reads every model with assimp, a general reader of the format.
find_package(assimp QUIET)
if(assimp_FOUND)
    target_link_libraries(assets_test PRIVATE assimp::assimp)
    target_compile_definitions(assets_test PRIVATE KALVORO_HAVE_ASSIMP=1)
endif()
