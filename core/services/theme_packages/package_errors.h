// The codes of a theme package's or a draft's problems, by the part of the
// package they are about, so that the editor can say what is wrong and show
// it beside that part. A stylesheet's problem also names its stylesheet in
// the field "stylesheet".
#pragma once

#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr std::string_view kThemeNameInvalidCode = "theme_name_invalid";
inline constexpr std::string_view kThemeMetadataTooLongCode = "theme_metadata_too_long";
inline constexpr std::string_view kThemeStylesheetsMismatchCode = "theme_stylesheets_mismatch";
inline constexpr std::string_view kThemeCssTooLargeCode = "theme_css_too_large";
inline constexpr std::string_view kThemeCssReaderVariablesCode = "theme_css_reader_variables";
inline constexpr std::string_view kThemeCssImportCode = "theme_css_import";
inline constexpr std::string_view kThemeCssGeometryCode = "theme_css_geometry";
inline constexpr std::string_view kThemeCssUrlCode = "theme_css_url";
inline constexpr std::string_view kThemeCssUndeclaredAssetCode = "theme_css_undeclared_asset";
inline constexpr std::string_view kThemeCssInvalidCode = "theme_css_invalid";
inline constexpr std::string_view kThemeFontInvalidCode = "theme_font_invalid";
inline constexpr std::string_view kThemePresentationInvalidCode = "theme_presentation_invalid";
inline constexpr std::string_view kThemeResourceInvalidCode = "theme_resource_invalid";
inline constexpr std::string_view kThemePackageTooLargeCode = "theme_package_too_large";
inline constexpr std::string_view kThemeDraftChangedCode = "theme_draft_changed";
// A package that is damaged or was not made by an editor of this program.
inline constexpr std::string_view kThemePackageInvalidCode = "theme_package_invalid";

// `status` with `code` on its error when the error has no code yet.
inline Status with_code(Status status, std::string_view code) {
  if (!status && status.error().code.empty()) status.error().code = std::string(code);
  return status;
}

}  // namespace bq::theme_packages
