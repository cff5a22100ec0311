// Nothing of its own: this program only owns the precompiled header that every test
// executable reuses (see tests/CMakeLists.txt).
