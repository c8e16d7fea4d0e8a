# The asset generator draws the pictures' text with FreeType and a Debian font.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(assetgen PRIVATE PkgConfig::FREETYPE)
target_compile_definitions(assetgen PRIVATE
    KALVORO_FONT="/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")
