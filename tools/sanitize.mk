# Compiler flags for the sanitizer build (make sanitize), read through
# R_MAKEVARS_USER. They replace R's CXXFLAGS for this build only; the
# package's own flags in src/Makevars still apply on top. Every undefined-
# behaviour report aborts, so none can scroll past unnoticed.
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
CXX11FLAGS = $(CXXFLAGS)
CXX14FLAGS = $(CXXFLAGS)
CXX17FLAGS = $(CXXFLAGS)
LDFLAGS = -fsanitize=address,undefined
