# npm ci in testing/sync for the loopback S3 server of the storage tests, run
# as a script (cmake -P) so that a missing npm or an unreachable registry
# stops the build with a clear message. node_modules is shared by every build
# directory of this source tree and reinstalled only when the lock file
# changed since the last npm ci. BQ_NPM_WHAT names the packages in messages.
if(NOT BQ_NPM_WHAT)
  set(BQ_NPM_WHAT "sync test servers")
endif()
if(NOT BQ_NPM)
  message(FATAL_ERROR "${BQ_NPM_WHAT}: npm was not found; install Node.js and npm (scripts/install-deps.sh) to build the tests")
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
  message(FATAL_ERROR "${BQ_NPM_WHAT}: 'npm ci' failed in ${BQ_NPM_DIR} (is the npm registry reachable?)")
endif()
file(WRITE ${lock_stamp} ${lock_hash})
