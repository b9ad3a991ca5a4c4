# Error records and the small shared steps of several features.
list(APPEND BQ_DOMAIN_SOURCES
     cloud_errors.cpp library_errors.cpp sync_log_errors.cpp restore_rollback.cpp
     s3_connection.cpp storage_presets.cpp storage_paths.cpp job_states.cpp model_provider.cpp
     selection_menu.cpp thought_orderings.cpp command_inputs.cpp search_scope.cpp
     font_weights.cpp theme_steps.cpp iteration_steps.cpp)
list(APPEND BQ_DOMAIN_TEST_SOURCES
     error_texts_test.cpp restore_rollback_test.cpp storage_presets_test.cpp job_states_test.cpp
     selection_menu_test.cpp sync_activity_test.cpp command_inputs_test.cpp font_weights_test.cpp
     shared_steps_test.cpp)
list(APPEND BQ_DOMAIN_DEPS bq_json fmt::fmt PkgConfig::ICU PkgConfig::UUID)
