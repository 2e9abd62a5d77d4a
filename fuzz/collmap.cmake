# Object collision maps built from untrusted triangles (a written model), enabled, moved and turned
# under riders for a bounded number of frames on the map engine over the recording device.
talverin_add_fuzzer(collmap SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/collmap.cpp LIBS map renderer service_doubles model3d_writer)
