// The handler declarations of the library command groups.
#pragma once

#include "app/commands/book_commands.h"
#include "app/commands/book_theme_commands.h"
#include "app/commands/book_source_export_commands.h"
#include "app/commands/clippings_commands.h"
#include "app/commands/import_commands.h"
#include "app/commands/index_commands.h"
#include "app/commands/library_view_commands.h"
#include "app/commands/note_commands.h"
#include "app/commands/note_migration_commands.h"
#include "app/commands/reading_commands.h"
#include "app/commands/settings_commands.h"
#include "app/commands/user_font_commands.h"
#include "app/commands/thought_export_commands.h"
#include "app/covers/cover_commands.h"
#include "app/covers/cover_thumbnails.h"
#include "app/commands/theme_package_commands.h"
