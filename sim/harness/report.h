// The run report: a folder a person opens in a browser to see what a
// scenario did. It holds index.html (every step with its virtual time and
// verdict, the screenshots inline, a player for the recorded sound, the
// serial log, a timeline of the LEDs, the display and the inputs, and the
// run's figures), serial.log, figures.txt, and trace.jsonl with every
// board event.
//
// The report runs the scenario itself, one step at a time, so that each
// step's start, end and verdict are known; relative screenshot paths of
// the scenario land in the report's folder.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "scenario.h"

namespace zorl {

struct RunFigures {
  Time virtual_time = 0;     // virtual time at the end of the run
  double host_seconds = 0;   // wall-clock time the run took (a figure only)
  // Virtual seconds per host second; 0 when the host time is too small to say.
  double ratio() const;
  // "virtual 12.500000s, host 3.20s, 3.9x real time"
  std::string describe() const;
};

class Report {
 public:
  // Creates `dir` (and its parents) and starts recording the board's event
  // stream into dir/trace.jsonl. Throws InputError when the folder or the
  // trace cannot be written.
  Report(Harness& h, std::string dir);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  const std::string& dir() const { return dir_; }
  // The sound of the run, written by the audio output: linked from the page
  // (relative to the folder when it lies inside it). Every WAV file in the
  // folder is linked as well.
  void set_audio(std::string wav_path) { audio_ = std::move(wav_path); }

  // Runs the steps in order, as run_scenario does, with the screenshots of
  // relative paths going into the report's folder; stops at the first
  // failing step.
  ScenarioResult run(ScenarioContext& ctx, const std::vector<ScenarioStep>& steps);

  // Writes index.html, serial.log and figures.txt (the figures, one a
  // line); call after run (and after the audio
  // file has been closed). Returns the run's figures. Throws InputError
  // when a file cannot be written.
  RunFigures write();

  struct StepRecord {
    int line = 0;
    std::string source;   // the step as written (UTF-8)
    std::string comment;  // the comment lines just above it
    std::string name;
    std::string image;    // a screenshot's file, as the page links it
    Time start = 0, end = 0;
    // Stopped: the run was stopped from outside during the step.
    enum class Verdict { Passed, Failed, Stopped, NotRun } verdict = Verdict::NotRun;
    std::string message;  // what failed
  };
  const std::vector<StepRecord>& steps() const { return records_; }

 private:
  struct Change {
    Time t;
    std::string lane;   // "left LED", "right LED", "display"
    bool on;
    std::string note;   // why the display is blank
  };
  struct Input {
    Time t;
    std::string control;
    bool pressed;
  };

  std::string page(const RunFigures& f) const;
  std::string timeline() const;
  std::vector<std::string> sound_files() const;

  Harness& h_;
  std::string dir_;
  std::string audio_;
  std::string scenario_;
  std::string description_;  // the scenario's opening comment
  int sub_ = 0;
  void* trace_file_ = nullptr;  // FILE*
  std::vector<StepRecord> records_;
  std::vector<Change> changes_;
  std::vector<Input> inputs_;
  bool display_on_ = false;
  std::vector<std::pair<std::string, uint64_t>> counts_;  // events by type
  std::chrono::steady_clock::time_point host_start_;
  bool started_ = false;
  double host_seconds_ = 0;
  ScenarioResult result_;
};

}  // namespace zorl
