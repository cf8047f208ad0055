// This process uses GL only to put the see-through windows' composited frames on the screen, a
// copy of a small picture now and then; the web processes do the drawing. Where GL is the
// software rasterizer, every GL start here (the toolkit's, the web engine's) would give it a
// thread for every processor, each with its stack and buffers for the whole run.
#pragma once

namespace vesko::platform {

// While one lives, the software rasterizer that a GL start of this process brings draws on the
// thread that asks, unless the user chose otherwise. It works through the environment, which
// the rasterizer reads as it starts: make one only around a start, so the web processes, started
// later, find the environment as it was.
class OneThreadSoftwareGl {
 public:
  OneThreadSoftwareGl();
  ~OneThreadSoftwareGl();
  OneThreadSoftwareGl(const OneThreadSoftwareGl&) = delete;
  OneThreadSoftwareGl& operator=(const OneThreadSoftwareGl&) = delete;

 private:
  bool set_here_;
};

}  // namespace vesko::platform
