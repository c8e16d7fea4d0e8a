# The asset test runs the generator, so build it first.
add_dependencies(assets_test assetgen)
