# Arguments with more than 2^32 - 1 elements cannot be addressed with 32-bit
# element counts. R represents such a matrix without memory (a compact
# sequence with a "dim" attribute), so the refusal must come before anything
# is read or coerced; the calls run in a memory-capped child so that a
# regression fails there instead of exhausting this machine.
test_that("arguments beyond the 32-bit element limit are refused without reading them", {
  setup <- "huge <- 1:4294967298; wide <- huge; dim(wide) <- c(3L, 1431655766L)"
  results <- inCappedProcess(c(
    distances = paste(setup, "; calcDistances(wide)"),
    status = paste(setup, "; mdr(matrix(0, 0, 1), 1L, huge)"),
    top = paste(setup, "; mdrEnsemble(matrix(0, 1, 1), 1L, 0, 1L, wide, 0, matrix(0, 1, 1))")))
  limit <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  for (case in c("distances", "status", "top")) {
    expect_identical(results[[case]]$result, paste("error", limit), label = case)
    expect_true(paste("error:", limit) %in% results[[case]]$echo, label = case)
  }
})
