// A Dialogs double: answers come from queues the test fills, questions are recorded.
#pragma once

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "ui/dialogs.h"

namespace rpq::test {

class FakeDialogs final : public Dialogs {
  public:
    // Answers; an empty queue answers as a cancelled dialog.
    std::deque<std::optional<OpenChoice>> selectLog;
    std::deque<std::optional<QString>> saveLst;
    std::deque<std::optional<SaveChoice>> saveRes;
    // The paths the user confirms in the directory dialog, one after another, until one is
    // accepted; when none is, the dialog is cancelled.
    std::deque<QString> directoryAttempts;
    std::deque<bool> createAnswers;      // answers to the create question (No when empty)
    std::deque<bool> questionAnswers;    // answers to Yes/No questions (Yes when empty)
    std::deque<bool> openFolderAnswers;  // the completion box: open the folder? (No when empty)
    // Answers to the question before an extraction writes over files (Cancel when empty).
    std::deque<OverwriteAnswer> overwriteAnswers;

    // What was asked.
    std::vector<FileDialogMemory> selectLogOpened;
    std::vector<FileDialogMemory> saveLstOpened;
    std::vector<FileDialogMemory> saveResOpened;
    QStringList directoryStarts;
    QStringList createQuestions;
    std::vector<std::pair<QString, QString>> questions;    // text, caption
    std::vector<std::pair<QString, QString>> information;  // text, caption; completion included
    std::vector<std::pair<QString, QString>> warnings;     // text, caption of warning boxes
    QStringList completedFolders;                          // the folder each completion offered
    std::vector<std::pair<QString, QString>> overwriteQuestions;  // text, caption
    QStringList openedFolders;
    QStringList errors;
    std::vector<std::pair<QString, QString>> about;  // caption, text

    std::optional<OpenChoice> SelectLog(const FileDialogMemory& memory) override {
        selectLogOpened.push_back(memory);
        return Next(selectLog);
    }
    std::optional<QString> SaveLST(const FileDialogMemory& memory) override {
        saveLstOpened.push_back(memory);
        return Next(saveLst);
    }
    std::optional<SaveChoice> SaveRes(const FileDialogMemory& memory) override {
        saveResOpened.push_back(memory);
        return Next(saveRes);
    }
    std::optional<QString> SelectDirectory(
        const QString& start, const std::function<bool(const QString&)>& accept) override {
        directoryStarts << start;
        while (!directoryAttempts.empty()) {
            const QString path = directoryAttempts.front();
            directoryAttempts.pop_front();
            if (accept(path))
                return path;
        }
        return std::nullopt;
    }
    bool AskCreateDirectory(const QString& path) override {
        createQuestions << path;
        return Answer(createAnswers, false);
    }
    bool Question(const QString& text, const QString& caption) override {
        questions.emplace_back(text, caption);
        return Answer(questionAnswers, true);
    }
    void Information(const QString& text, const QString& caption) override {
        information.emplace_back(text, caption);
    }
    bool Completed(const QString& text, const QString& caption, const QString& folder) override {
        information.emplace_back(text, caption);
        completedFolders << folder;
        return Answer(openFolderAnswers, false);
    }
    bool CompletedWithWarning(const QString& text, const QString& caption,
                              const QString& folder) override {
        warnings.emplace_back(text, caption);
        completedFolders << folder;
        return Answer(openFolderAnswers, false);
    }
    OverwriteAnswer AskOverwrite(const QString& text, const QString& caption) override {
        overwriteQuestions.emplace_back(text, caption);
        if (overwriteAnswers.empty())
            return OverwriteAnswer::Cancel;
        const OverwriteAnswer answer = overwriteAnswers.front();
        overwriteAnswers.pop_front();
        return answer;
    }
    void OpenFolder(const QString& folder) override { openedFolders << folder; }
    void Error(const QString& text) override { errors << text; }
    void About(const QString& caption, const QString& text) override {
        about.emplace_back(caption, text);
    }

  private:
    template <typename T>
    static std::optional<T> Next(std::deque<std::optional<T>>& answers) {
        if (answers.empty() || !answers.front()) {
            if (!answers.empty())
                answers.pop_front();
            return std::nullopt;
        }
        const T answer = *answers.front();
        answers.pop_front();
        return answer;
    }
    static bool Answer(std::deque<bool>& answers, bool otherwise) {
        if (answers.empty())
            return otherwise;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace rpq::test
