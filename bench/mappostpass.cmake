talverin_add_bench(mappostpass SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mappostpass.cpp LIBS map script)
