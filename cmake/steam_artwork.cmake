# Writes the drawings of the Steam library's artwork around the project's icon, for rsvg-convert to
# render: the cover (600x900), the wide capsule (920x430), the hero (1920x620, no text: Steam lays the logo
# over it) and the logo (transparent). The icon's own drawing is placed inside each as a group.
#   cmake -DICON=packaging/mrf-launcher.svg -DOUT=dir -P steam_artwork.cmake
foreach(var ICON OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "steam_artwork.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${ICON}" icon)
# What lies inside the icon's <svg> element (its definitions and shapes, drawn on 256 by 256).
string(REGEX REPLACE "^.*<svg[^>]*>" "" icon "${icon}")
string(REGEX REPLACE "</svg>.*$" "" icon "${icon}")

set(background
    "<defs><linearGradient id=\"art-dusk\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"#4a0f14\"/><stop offset=\"0.65\" stop-color=\"#160a0c\"/><stop offset=\"1\" stop-color=\"#0b0b0d\"/></linearGradient></defs>")
set(title_font "font-family=\"Roboto Condensed\" font-weight=\"bold\"")

# icon_at(SCALE X Y OUT): the icon (256 by 256) drawn SCALE times its size with its top left corner at X, Y.
function(icon_at scale x y out)
  set(${out} "<g transform=\"translate(${x} ${y}) scale(${scale})\">${icon}</g>" PARENT_SCOPE)
endfunction()

function(write_art name width height body)
  file(WRITE "${OUT}/${name}.svg"
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"${width}\" height=\"${height}\" viewBox=\"0 0 ${width} ${height}\">\n${body}\n</svg>\n")
endfunction()

file(MAKE_DIRECTORY "${OUT}")

icon_at(1.25 140 150 cover_icon)
write_art(cover 600 900
  "${background}<rect width=\"600\" height=\"900\" fill=\"url(#art-dusk)\"/>${cover_icon}<text x=\"300\" y=\"630\" text-anchor=\"middle\" ${title_font} font-size=\"92\" letter-spacing=\"4\" fill=\"#f4ead2\">MARROWFALL</text><text x=\"300\" y=\"700\" text-anchor=\"middle\" ${title_font} font-size=\"34\" letter-spacing=\"12\" fill=\"#e0483f\">PC PORT</text>")

icon_at(1.25 50 55 capsule_icon)
write_art(capsule 920 430
  "${background}<rect width=\"920\" height=\"430\" fill=\"url(#art-dusk)\"/>${capsule_icon}<text x=\"645\" y=\"225\" text-anchor=\"middle\" ${title_font} font-size=\"78\" letter-spacing=\"3\" fill=\"#f4ead2\">MARROWFALL</text><text x=\"645\" y=\"285\" text-anchor=\"middle\" ${title_font} font-size=\"34\" letter-spacing=\"12\" fill=\"#e0483f\">PC PORT</text>")

icon_at(2 1220 54 hero_icon)
write_art(hero 1920 620
  "${background}<rect width=\"1920\" height=\"620\" fill=\"url(#art-dusk)\"/>${hero_icon}")

icon_at(1 10 22 logo_icon)
write_art(logo 1200 300
  "${logo_icon}<text x=\"290\" y=\"200\" ${title_font} font-size=\"140\" letter-spacing=\"4\" fill=\"#f4ead2\" stroke=\"#0b0b0d\" stroke-width=\"6\" paint-order=\"stroke\">MARROWFALL</text>")
