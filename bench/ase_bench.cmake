# The benchmark compares the model reader with assimp's ASE importer.
pkg_check_modules(ASSIMP REQUIRED IMPORTED_TARGET assimp)
target_link_libraries(${name} PRIVATE PkgConfig::ASSIMP)
