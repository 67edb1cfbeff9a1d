# The CPU paths this processor runs, each path it lacks named in a skip, and
# the raw popcount entry point against a plain-R count on every path.

plainBits <- function(x) as.double(sum(as.integer(rawToBits(x))))

test_that("the processor runs the portable path and every path up to its best", {
  paths <- mdrCpuPaths()
  expect_identical(paths, seq.int(0L, length.out = length(paths)))
  expect_true(all(paths %in% cpuPaths))
})

for (path in cpuPaths) {
  test_that(sprintf("words are counted exactly on the %s path (%d)", cpuPathNames[path + 1], path), {
    if (!path %in% mdrCpuPaths()) skip(sprintf("this processor lacks the %s path (%d)", cpuPathNames[path + 1], path))
    set.seed(10 + path)
    # Whole vectors of four and eight words with every tail, and runs long
    # enough that byte counters are emptied mid-run; all-ones words fill
    # every byte counter to its limit before it is emptied.
    for (words in c(0, 1, 3, 5, 7, 9, 15, 17, 31, 33, 123, 125, 127, 129, 1001)) {
      for (fill in c("random", "ones")) {
        draw <- function() {
          if (fill == "ones") as.raw(rep(255, 8 * words)) else as.raw(sample(0:255, 8 * words, TRUE))
        }
        x <- draw()
        y <- draw()
        for (rounds in c(1L, 3L)) {
          info <- paste(words, fill, rounds)
          expect_identical(mdrCountWords(x, NULL, rounds, path), rounds * plainBits(x), info = info)
          expect_identical(mdrCountWords(x, y, rounds, path), rounds * plainBits(x & y), info = info)
        }
      }
    }
    # Only whole words are counted: a trailing part word is left out.
    x <- as.raw(rep(255, 8 * 9 + 5))
    expect_identical(mdrCountWords(x, NULL, 1L, path), 64 * 9)
  })
}
