# The water rewrite against a memcpy; the bright and gauss chains against a plain frame and a map-like
# frame on the headless GL back end (the shader fixtures assemble with the translator library and
# report through GoogleTest's failure macros).
talverin_add_bench(posteffect SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/posteffect.cpp
                   LIBS renderer model3d_writer GTest::gtest)
