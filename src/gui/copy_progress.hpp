// Feedback on a long copy: a modal dialog with the share of the source read and "Cancelar".
#pragma once

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <memory>

class wxGenericProgressDialog;
class wxWindow;

namespace limpa::gui {

// `file_name` shortened in its middle to at most `width` pixels in `window`'s font, so that a
// dialog that shows it never outgrows the screen; a name that fits is returned as it is.
wxString shortened_to_fit(const wxString& file_name, const wxWindow& window, int width);

// The gauge counts thousandths: the toolkit's range is an int, and files outgrow it.
inline constexpr int gauge_range = 1000;

// The generic dialog on every platform: its button can be given its Portuguese label, and it runs
// on this thread, as the copy does. App-modal: the window's buttons wait. `name` is its name in
// the window tree; `parent` may be null.
std::unique_ptr<wxGenericProgressDialog> open_progress_dialog(const wxString& message,
                                                              wxWindow* parent, const char* name);

// Takes the copy's progress reports. A copy that ends within half a second shows nothing; a
// longer one shows the dialog, which keeps the window painted while the copy runs on the event
// thread. The window stays enabled, so that its close button still answers; its controls are the
// caller's to block. Once the whole source has been read, what is left is writing the result out
// (and syncing it, for a file cleaned in place), and the dialog says so. The dialog goes when this
// is destroyed.
class CopyProgress {
public:
    // The widest the file's name is shown, in device-independent pixels.
    static constexpr int widest_name = 400;

    // Waited before showing anything, and between two updates of the dialog.
    static constexpr std::chrono::milliseconds delay_before_showing{500};
    static constexpr std::chrono::milliseconds time_between_updates{100};
    // The dialog's caption, and its name in the window tree.
    static constexpr const wchar_t* caption = L"Processando";
    static constexpr const char* name = "copy_progress";

    CopyProgress(wxWindow* parent, const wxString& file_name);
    CopyProgress(const CopyProgress&) = delete;
    CopyProgress& operator=(const CopyProgress&) = delete;
    ~CopyProgress();

    // What the dialog says once the whole source has been read.
    static constexpr const wchar_t* writing_out = L"Gravando no disco\u2026";

    // Whether the copy may go on: false once the user has cancelled it. `source_size` is 0 when
    // it is not known, and then the dialog shows activity rather than a share.
    bool update(std::uint64_t bytes_read, std::uint64_t source_size);
    // Takes the dialog away now, before a box that reports how the copy ended.
    void close() noexcept;

private:
    using Clock = std::chrono::steady_clock;

    wxWindow* parent_;
    wxString file_name_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_update_;
    std::unique_ptr<wxGenericProgressDialog> dialog_;
};

}  // namespace limpa::gui
