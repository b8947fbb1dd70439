// The message box and the file open/save dialog the panel asks of the system.
//
// WindowDialogs shows them as real windows of any window system (drawn with the Canvas, run
// modally on the event loop with the owner disabled); on X11 a person answers them, headless a
// test answers them with injected input. ScriptedDialogs answers with what a test set, without
// windows.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/EventLoop.h"
#include "platform/ui/Window.h"

namespace ui {

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MessageIcon { None, Information, Warning, Error, Question };
enum class DialogAnswer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

struct MessageBoxRequest {
  std::string text;  // UTF-8; '\n' breaks a line, long lines wrap at spaces
  std::string caption;
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::None;
  Window* owner = nullptr;
};

struct FileDialogRequest {
  bool save = false;
  std::string title;                  // empty: "Open" or "Save As"
  std::string folder;                 // where it opens; empty: the working directory
  std::string fileName;               // the name proposed
  std::vector<std::string> patterns;  // "*.xml"; files matching none are not listed; empty: all
  Window* owner = nullptr;
};

// The buttons of a box, left to right; the first is the default.
std::vector<DialogAnswer> AnswersOf(MessageButtons buttons);
// What closing the box (its close button, Escape) answers: nothing when it cannot be closed
// without choosing (Yes/No, Abort/Retry/Ignore).
std::optional<DialogAnswer> CloseAnswerOf(MessageButtons buttons);

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual DialogAnswer ShowMessageBox(const MessageBoxRequest& request) = 0;
  // The path chosen, or nothing when the dialog was cancelled.
  virtual std::optional<std::string> ShowFileDialog(const FileDialogRequest& request) = 0;
};

// Answers in the order set; a box without an answer left gets its close answer (or its
// default button), a file dialog none (cancelled). The requests are kept for the test.
class ScriptedDialogs final : public DialogBackend {
 public:
  void AnswerMessageBox(DialogAnswer answer) { m_boxAnswers.push_back(answer); }
  void AnswerFileDialog(std::optional<std::string> path) { m_fileAnswers.push_back(path); }

  DialogAnswer ShowMessageBox(const MessageBoxRequest& request) override;
  std::optional<std::string> ShowFileDialog(const FileDialogRequest& request) override;

  std::vector<MessageBoxRequest> messageBoxes;
  std::vector<FileDialogRequest> fileDialogs;

 private:
  std::deque<DialogAnswer> m_boxAnswers;
  std::deque<std::optional<std::string>> m_fileAnswers;
};

class DialogWindow;

class WindowDialogs final : public DialogBackend {
 public:
  // `fontPath`: the font file the dialogs write with.
  WindowDialogs(WindowSystem& system, EventLoop& loop, std::string fontPath);
  ~WindowDialogs() override;

  DialogAnswer ShowMessageBox(const MessageBoxRequest& request) override;
  std::optional<std::string> ShowFileDialog(const FileDialogRequest& request) override;

  // The dialog on screen, null when none is. For tests: where its parts are, in client
  // coordinates (an empty rectangle for a part it does not have).
  Window* OpenWindow() const;
  Rect ButtonRect(DialogAnswer answer) const;  // the file dialog's Open/Save is Ok
  Rect ListRowRect(int row) const;             // file dialog rows, 0 the first shown

 private:
  template <class Dialog>
  void Run(Dialog& dialog, Window* owner);

  WindowSystem& m_system;
  EventLoop& m_loop;
  std::string m_fontPath;
  DialogWindow* m_open = nullptr;
};

}  // namespace ui
