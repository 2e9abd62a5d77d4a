# A headless 640 x 480 frame (background, 500 blended sprites with a texture switch per draw,
# readback) through the Direct3D 9 stand-in's GL back end against the same scene in raw GL.
talverin_add_bench(glframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/glframe.cpp LIBS platform)
