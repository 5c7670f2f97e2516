// Where velconv's time goes, for tuning it: with VELCONV_STAGES in the
// environment, the wall time of each stage is summed over the run and
// written on standard error at its end; without it, a timer costs a test.
#pragma once

enum class Stage { Read, Lines, Parse, Sink, Finish, Sidecar, Count };

/// Adds the time from its making to its end to the stage.
class StageTimer {
 public:
  explicit StageTimer(Stage stage);
  ~StageTimer();
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  Stage Which;
  long long Start;
};

/// A frame whose lines were parsed ahead of the reading and taken so: the
/// line of stage times counts them.
void NoteFrameAhead();

/// The line of stage times, when asked for.
void ReportStages();
