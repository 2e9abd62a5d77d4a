find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_VORBIS REQUIRED IMPORTED_TARGET vorbisfile vorbisenc vorbis ogg)
talverin_add_bench(vorbis_read SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vorbis_read.cpp LIBS audio PkgConfig::BENCH_VORBIS)
