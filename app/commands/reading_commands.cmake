# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES reading_commands.cpp profile_commands.cpp profile_refresh_job.cpp activity_jobs.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES reading_commands_test.cpp profile_commands_test.cpp profile_refresh_job_test.cpp activity_jobs_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_library_reading bq_library_profile bq_profile_analysis bq_search_services)
