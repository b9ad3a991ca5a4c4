list(APPEND BQ_DB_SOURCES migrations.cpp)
