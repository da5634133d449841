# Fails unless README.md shows examples/startup.cpp verbatim, so the compiled example and the text agree.
file(READ ${ROOT}/examples/startup.cpp example)
file(READ ${ROOT}/README.md readme)
string(FIND "${readme}" "${example}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not show examples/startup.cpp as it is")
endif()
