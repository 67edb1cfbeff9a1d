# Arguments with more than 2^32 - 1 elements cannot be addressed with 32-bit
# element counts. R can represent them without memory (a compact sequence with
# a "dim" attribute), so they are refused before anything is read or coerced.
# Run in a child R with a capped address space, so that a regression fails
# quickly instead of trying to allocate tens of gigabytes here.
test_that("arguments beyond the 32-bit element limit are refused without reading them", {
  skip_on_os("windows")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    'library(Varnok)',
    'huge <- 1:4294967298',
    'wide <- huge; dim(wide) <- c(3L, 1431655766L)',
    'msg <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)',
    'cat(msg(.Call("calcDistances", wide, PACKAGE = "Varnok")), "\\n")',
    'cat(msg(.Call("mdr", matrix(0, 0, 1), 1L, huge, 1L, 0L, NULL, 1L, NULL, 0L, PACKAGE = "Varnok")), "\\n")',
    'cat(msg(.Call("mdrEnsemble", matrix(0, 1, 1), 1L, 0, 1L, wide, 0, matrix(0, 1, 1), PACKAGE = "Varnok")), "\\n")'
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- system2("sh", c("-c", shQuote(sprintf("ulimit -v 4000000; R_LIBS=%s %s %s 2>/dev/null",
                                               shQuote(libs), shQuote(rscript), shQuote(script)))),
                 stdout = TRUE)
  expect_identical(trimws(out), rep("Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD", 3))
})
