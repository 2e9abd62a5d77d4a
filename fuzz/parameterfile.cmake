# The parameter file (the game's saved progress) as the program reads it at start-up. The reader is
# compiled in directly so that the target needs nothing else of the application library.
talverin_add_fuzzer(parameterfile
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/parameterfile.cpp
            ${CMAKE_SOURCE_DIR}/app/ParameterFile.cpp
    LIBS framework platform base)
