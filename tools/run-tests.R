# Runs the test suite against the installed package and closes with a plain
# "N passed, N failed" line; exits non-zero when any expectation fails. An
# optional argument restricts the run to the test files whose names match
# that regular expression.
suppressPackageStartupMessages(library(testthat))
filter <- commandArgs(TRUE)[1]
results <- as.data.frame(test_dir("tests/testthat", filter = if (!is.na(filter)) filter,
                                  package = "Varnok", load_package = "installed",
                                  reporter = SummaryReporter$new(show_praise = FALSE),
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
