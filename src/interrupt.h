// Lets long loops notice a user interrupt without knowing anything of R.
#ifndef VARNOK_INTERRUPT_H
#define VARNOK_INTERRUPT_H

namespace varnok {

// Gives R a chance to process a pending interrupt; throws if there was one, so
// the call unwinds (releasing every working object) and R sees the interrupt.
void checkInterrupt();

// Counts work done and checks for an interrupt once enough has piled up, so
// the check costs nothing measurable while Ctrl-C still answers within a
// fraction of a second.
class InterruptPoll {
public:
  void spend(double operations) {
    spent_ += operations;
    if (spent_ >= kBudget) {
      spent_ = 0;
      checkInterrupt();
    }
  }

private:
  static constexpr double kBudget = 4e6;
  double spent_ = 0;
};

}  // namespace varnok

#endif
