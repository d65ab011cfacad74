# Checks one dependency file against its pinned SHA-256 (cmake -P) and touches a stamp when it
# matches, so a changed byte fails the build. Inputs: ZVK_FILE, ZVK_SHA256, ZVK_STAMP.
if(NOT EXISTS "${ZVK_FILE}")
  message(FATAL_ERROR "${ZVK_FILE} is missing: run scripts/setup.sh")
endif()
file(SHA256 "${ZVK_FILE}" actual)
if(NOT actual STREQUAL ZVK_SHA256)
  message(FATAL_ERROR "${ZVK_FILE} has SHA-256 ${actual}, not the pinned ${ZVK_SHA256}")
endif()
file(TOUCH "${ZVK_STAMP}")
