# Sources of the speech service commands (appended to the command library and
# its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES
  ${PROJECT_SOURCE_DIR}/app/tts/synthesize_tts_sentence_command.cpp
  ${PROJECT_SOURCE_DIR}/app/tts/list_tts_catalog_command.cpp
  ${PROJECT_SOURCE_DIR}/app/tts/tts_config_commands.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_tts_synthesis bq_tts_clients bq_tts_providers)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES ${PROJECT_SOURCE_DIR}/app/tts/tts_provider_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_DEPS bq_tts_test_server)
