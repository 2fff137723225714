# Sanitizer builds: ZIRN_SANITIZE takes what -fsanitize takes ("address,undefined", "thread") and
# instruments every target. A finding stops the program, so a test that meets one fails.
set(ZIRN_SANITIZE "" CACHE STRING "Sanitizers for every target, as -fsanitize lists them (address,undefined or thread)")
if(ZIRN_SANITIZE)
  add_compile_options(-fsanitize=${ZIRN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZIRN_SANITIZE})
endif()
