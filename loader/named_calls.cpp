/*
 * Forwards each name-taking entry point to either the ANSI export or its Unicode twin, as the
 * Names value picks. ANSI calls get the UTF-8 source unchanged. Unicode calls get it through
 * WideSource, which converts it to UTF-16 only when it is a file name and keeps the converted text
 * alive during the call. Each method first checks that the chosen export exists and otherwise
 * answers kPluginNotProvided, so a null export is never called.
 */
#include "loader/named_calls.h"

#include "loader/utf16.h"

namespace named_calls {
namespace {

// A source in the form a Unicode entry point takes: a file name respelt in UTF-16 (kept alive by
// this object), or the file's bytes in memory, or null, passed on as they are.
class WideSource {
 public:
  WideSource(const char* source, bool is_name) {
    // In memory mode the pointer is the file's bytes, so it is only reinterpreted, never
    // converted; a null pointer stays null in both branches.
    if (source != nullptr && is_name) {
      name_ = utf16::FromUtf8(source);
      source_ = name_.c_str();
    } else {
      source_ = reinterpret_cast<const WideChar*>(source);
    }
  }
  operator const WideChar*() const { return source_; }

 private:
  utf16::WideString name_;
  const WideChar* source_;
};

bool IsFileMode(uint32_t flag) {
  return (flag & kInputModeMask) == kInputModeFile;
}

// GetPicture and GetPreview take the same arguments: one call serves both.
int32_t CallLoad(Names names, GetPictureFunction ansi, GetPictureWFunction unicode,
                 const char* source, intptr_t offset, uint32_t flag, void** info_handle,
                 void** pixel_handle, ProgressCallback progress, intptr_t user_data) {
  if (names == Names::kAnsi ? ansi == nullptr : unicode == nullptr) {
    return kPluginNotProvided;
  }
  // The WideSource temporary lives until the end of this full expression, so the UTF-16 name it
  // holds outlives the module's call.
  return names == Names::kAnsi
             ? ansi(source, offset, flag, info_handle, pixel_handle, progress, user_data)
             : unicode(WideSource(source, IsFileMode(flag)), offset, flag, info_handle,
                       pixel_handle, progress, user_data);
}

}  // namespace

std::string NameOf(Names names) {
  return names == Names::kAnsi ? "Ansi" : "Unicode";
}

Names ViewerNames(const plugin_loader::PluginModule& module) {
#if defined(_WIN32)
  // The result is Unicode only when every Unicode twin in the table is exported; a module missing
  // even one gets the ANSI calls.
  return module.HasUnicodeEntryPoints() ? Names::kUnicode : Names::kAnsi;
#else
  (void)module;
  return Names::kAnsi;
#endif
}

int32_t NamedCalls::IsSupported(const char* name, uintptr_t source) const {
  if (names_ == Names::kAnsi ? exports_.IsSupported == nullptr : exports_.IsSupportedW == nullptr) {
    return kPluginNotProvided;
  }
  // The first argument here is always a file name, so it is converted whatever the mode, while the
  // source word passes through as it is.
  return names_ == Names::kAnsi ? exports_.IsSupported(name, source)
                                : exports_.IsSupportedW(WideSource(name, true), source);
}

int32_t NamedCalls::GetPictureInfo(const char* source, intptr_t offset, uint32_t flag,
                                   PictureInfoRecord* record) const {
  if (names_ == Names::kAnsi ? exports_.GetPictureInfo == nullptr
                             : exports_.GetPictureInfoW == nullptr) {
    return kPluginNotProvided;
  }
  return names_ == Names::kAnsi
             ? exports_.GetPictureInfo(source, offset, flag, record)
             : exports_.GetPictureInfoW(WideSource(source, IsFileMode(flag)), offset, flag, record);
}

int32_t NamedCalls::GetPicture(const char* source, intptr_t offset, uint32_t flag,
                               void** info_handle, void** pixel_handle, ProgressCallback progress,
                               intptr_t user_data) const {
  return CallLoad(names_, exports_.GetPicture, exports_.GetPictureW, source, offset, flag,
                  info_handle, pixel_handle, progress, user_data);
}

int32_t NamedCalls::GetPreview(const char* source, intptr_t offset, uint32_t flag,
                               void** info_handle, void** pixel_handle, ProgressCallback progress,
                               intptr_t user_data) const {
  return CallLoad(names_, exports_.GetPreview, exports_.GetPreviewW, source, offset, flag,
                  info_handle, pixel_handle, progress, user_data);
}

}  // namespace named_calls
