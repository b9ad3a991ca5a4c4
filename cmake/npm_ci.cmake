# npm ci in BQ_NPM_DIR, run as a script (cmake -P, or included by one) so
# that a missing npm or an unreachable registry stops the build with a clear
# message. node_modules is shared by every build directory of this source
# tree and reinstalled only when the lock file changed since the last npm ci.
# BQ_NPM_WHAT names the packages in messages, BQ_NPM_FOR what they are needed
# to build, and BQ_NPM_WITHOUT, when set, what a failed install leaves out.
if(NOT BQ_NPM_WHAT)
  set(BQ_NPM_WHAT "npm packages")
endif()
if(NOT BQ_NPM_FOR)
  set(BQ_NPM_FOR "the tests")
endif()
if(NOT BQ_NPM)
  message(FATAL_ERROR "${BQ_NPM_WHAT}: npm was not found; install Node.js and npm (scripts/install-deps.sh) to build ${BQ_NPM_FOR}")
endif()
file(SHA256 ${BQ_NPM_DIR}/package-lock.json lock_hash)
set(lock_stamp ${BQ_NPM_DIR}/node_modules/.bq-lock.sha256)
if(EXISTS ${lock_stamp})
  file(READ ${lock_stamp} installed_hash)
  if(installed_hash STREQUAL lock_hash)
    return()
  endif()
endif()
execute_process(COMMAND ${BQ_NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${BQ_NPM_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  set(without "")
  if(BQ_NPM_WITHOUT)
    set(without "; ${BQ_NPM_WITHOUT}")
  endif()
  message(FATAL_ERROR "${BQ_NPM_WHAT}: 'npm ci' failed in ${BQ_NPM_DIR} (is the npm registry reachable?)${without}")
endif()
file(WRITE ${lock_stamp} ${lock_hash})
