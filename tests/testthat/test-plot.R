# Plots of models of every order, of searches, cross-validations and
# permutation tests draw on a null device; what they drew is checked through
# the list they return invisibly.

test_that("models of one to four SNPs and a search are drawn and returned invisibly", {
  study <- simulateStudy(n = 90, p = 5, seed = 5, missing = 5)
  pdf(NULL)
  on.exit(dev.off())
  for (snps in list("rs10", c("rs20", "rs40"), 1:3, c(4, 2, 5, 1))) {
    model <- mdrModel(study$geno, study$status, snps)
    expect_invisible(plot(model, genotypes = c("AA", "Aa", "aa")))
  }
  # Graphics settings are restored after a model plot.
  before <- par("mfrow", "mar")
  plot(model)
  expect_identical(par("mfrow", "mar"), before)
  found <- mdrSearch(study$geno, study$status, order = 1:3, top = 4)
  shown <- withVisible(plot(found))
  expect_false(shown$visible)
  expect_identical(shown$value$best, found$models[found$models$rank == 1L, ])
  # A search that lists nothing (one SNP, pairs asked for) still plots.
  expect_warning(none <- mdrSearch(study$geno[, 1, drop = FALSE], study$status, order = 2), "too few for order 2")
  expect_invisible(plot(none))
})

# The planted pair of the example data, and the same genotypes with a
# shuffled status, whose best accuracies lie between about 0.53 and 0.65.
example <- local({
  geno <- varnokExample$geno
  planted <- varnokExample$status
  set.seed(3)
  shuffled <- sample(planted)
  list(
    found = mdrSearch(geno, planted, order = 1:3, top = 5),
    foundNull = mdrSearch(geno, shuffled, order = 1:3, top = 5),
    cv = mdrCV(geno, planted, order = 1:3, folds = 5, seed = 1),
    cvNull = mdrCV(geno, shuffled, order = 1:3, folds = 5, seed = 1),
    significant = mdrPermutationTest(geno, planted, order = 1:4, n = 99, seed = 1),
    notSignificant = mdrPermutationTest(geno, shuffled, order = 1:4, n = 99, seed = 2)
  )
})

# What plot() drew on a null device, checking that it is returned invisibly.
drawn <- function(object, ...) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  shown <- withVisible(plot(object, ...))
  expect_false(shown$visible)
  shown$value
}

accuracyCases <- list(
  search = list(plot = "found", values = function(x) x$models$balancedAccuracy),
  searchNull = list(plot = "foundNull", values = function(x) x$models$balancedAccuracy),
  cv = list(plot = "cv", values = function(x) c(x$orders$training, x$orders$testing)),
  cvNull = list(plot = "cvNull", values = function(x) c(x$orders$training, x$orders$testing))
)

test_that("search and cross-validation plots scale the accuracy axis to the accuracies drawn", {
  for (name in names(accuracyCases)) {
    case <- accuracyCases[[name]]
    values <- case$values(example[[case$plot]])
    d <- drawn(example[[case$plot]])
    expect_true(d$ylim[1] < min(values) && max(values) < d$ylim[2], label = name)
    # Not a fixed 0.5 to 1: the accuracies fill most of the axis.
    expect_lt(diff(d$ylim), 1.5 * diff(range(values)), label = name)
  }
  expect_lt(drawn(example$foundNull)$ylim[2], 0.75)
})

test_that("graphical parameters of the user replace the defaults instead of clashing", {
  cases <- list(
    list(plot = "found", args = list(ylim = c(0, 1), main = "Mine", xlab = "k"), fields = c("ylim", "main")),
    list(plot = "cv", args = list(ylim = c(0.4, 0.9), main = "CV", cex.axis = 0.7), fields = c("ylim", "main")),
    list(plot = "found", args = list(xlim = c(0, 5), pch = 1, col = "red"), fields = "xlim"),
    list(plot = "cv", args = list(xlim = c(0, 4), col = "blue"), fields = "xlim")
  )
  for (case in cases) {
    d <- do.call(drawn, c(list(example[[case$plot]]), case$args))
    expect_identical(d[case$fields], case$args[case$fields])
  }
  tested <- example$significant
  d <- drawn(tested, breaks = 10, ylim = c(0, 60), main = c("first", "second"), col = "lightblue")
  expect_identical(lapply(d$panels, `[[`, "breaks"),
                   lapply(1:4, function(j) hist(tested$null[, j], breaks = 10, plot = FALSE)$breaks))
  expect_identical(vapply(d$panels, `[[`, "", "main"), c("first", "second", "first", "second"))
  expect_identical(d$panels[[2]]$ylim, c(0, 60))
  expect_identical(drawn(tested, xlim = c(0.5, 0.9))$panels[[3]]$xlim, c(0.5, 0.9))
  for (object in example[c("found", "cv", "significant")]) {
    expect_error(drawn(object, col = "grey", main = "t", 1:2), "'...' must be named graphical parameters")
  }
})

test_that("every kind of mark has a legend, below the plot region and within the device", {
  cases <- list(
    found = c("listed models", "best model of each order"),
    cv = c("training", "testing", "chance", "k/n: CV consistency"),
    significant = c("null distribution", "observed")
  )
  for (name in names(cases)) {
    d <- drawn(example[[name]])
    expect_identical(d$legend, cases[[name]])
    regions <- if (is.null(d$panels)) list(d$region) else lapply(d$panels, `[[`, "region")
    lowest <- min(vapply(regions, `[`, 0, 3))
    expect_lte(d$legendBox[4], lowest)
    expect_true(d$legendBox[1] >= 0 && d$legendBox[2] <= 1 && d$legendBox[3] >= 0, label = name)
  }
  # Chance is named only when its line lies within the accuracy axis.
  d <- drawn(example$cv, ylim = c(0.7, 0.9))
  expect_false("chance" %in% d$legend)
  expect_identical(d$labels, paste0(example$cv$orders$consistency, "/5"))
})

test_that("permutation histograms show the null with visible bars and the observed value", {
  for (name in c("significant", "notSignificant")) {
    tested <- example[[name]]
    d <- drawn(tested)
    expect_identical(vapply(d$panels, `[[`, 0L, "order"), 1:4)
    for (j in 1:4) {
      panel <- d$panels[[j]]
      null <- tested$null[, j]
      observed <- unname(tested$observed[j])
      expect_true(panel$xlim[1] <= observed && observed <= panel$xlim[2], label = paste(name, j))
      expect_true(min(panel$breaks) <= min(null) && max(null) <= max(panel$breaks))
      # A handful of bins over a narrow null, each count as plain R gives it.
      expect_true(length(panel$counts) >= 5 && length(panel$counts) <= 20, label = paste(name, j))
      expect_identical(panel$counts, hist(null, breaks = panel$breaks, plot = FALSE)$counts)
      expect_true(panel$border != "white")
      expect_identical(panel$ylim, c(0, max(panel$counts)))
      expect_match(panel$main, paste0("observed ", format(observed, digits = 3)), fixed = TRUE)
      expect_match(panel$main, paste0("p = ", format(tested$p[j], digits = 3)), fixed = TRUE)
    }
    expect_match(d$title, paste0("p = ", format(tested$overall, digits = 3)), fixed = TRUE)
  }
  expect_true(all(example$significant$p[2:4] < 0.05))
  expect_true(all(example$notSignificant$p > 0.05))
})

test_that("permutation plots leave out the orders without a null distribution", {
  tested <- example$significant
  cases <- list(list(undefined = 2:3, drawn = c(1L, 4L)), list(undefined = integer(0), drawn = 1:4),
                list(undefined = 1:4, drawn = integer(0)))
  for (case in cases) {
    partial <- tested
    partial$null[, case$undefined] <- NaN
    d <- drawn(partial)
    expect_identical(vapply(d$panels, `[[`, 0L, "order"), case$drawn)
    expect_identical(d$omitted, setdiff(1:4, case$drawn))
  }
  # A null of a single value still has a bin about it.
  constant <- tested
  constant$null[, 1] <- 0.55
  panel <- drawn(constant)$panels[[1]]
  expect_identical(sum(panel$counts), 99L)
  expect_true(min(panel$breaks) < 0.55 && 0.55 < max(panel$breaks))
})

test_that("a model plot states its threshold and reads its bars on a count axis", {
  study <- simulateStudy(n = 90, p = 5, seed = 5, missing = 5)
  rules <- list(list(threshold = 0.27, ties = "default", text = "^High risk: cases / controls above 0.27$"),
                list(threshold = 1, ties = "high", text = "above 1 \\(ties high\\)$"),
                list(threshold = 0.3333333, ties = "low", text = "above 0.333 \\(ties low\\)$"))
  for (rule in rules) {
    model <- mdrModel(study$geno, study$status, c("rs20", "rs40"), threshold = rule$threshold, ties = rule$ties)
    expect_match(thresholdText(model), rule$text, info = rule$text)
  }
  expect_null(thresholdText(list(threshold = NULL)))
  # A weighted model's shading follows its sums or means, not its bars.
  covariates <- data.frame(age = seq(-1, 1, length.out = 90))
  trait <- seq(0, 1, length.out = 90)^2
  weighted <- list(list(model = mdrModel(study$geno, study$status, c("rs20", "rs40"), covariates = covariates),
                        text = "^High risk: cell's sum of null-model residuals above 0, adjusted for age$"),
                   list(model = mdrModel(study$geno, trait = trait, snps = c("rs20", "rs40"), ties = "low"),
                        text = "^High: cell mean above the mean of everyone genotyped \\(ties low\\)$"),
                   list(model = mdrModel(study$geno, trait = trait, snps = c("rs20", "rs40")),
                        text = "^High: cell mean at least the mean of everyone genotyped$"))
  for (case in weighted) expect_match(thresholdText(case$model), case$text, info = case$text)
  # The ticks of every row stand where a bar of that count ends.
  seen <- new.env()
  seen$ticks <- list()
  trace("axis", where = asNamespace("graphics"), print = FALSE, tracer = bquote(
    if (side == 4) assign("ticks", c(get("ticks", .(seen)), list(list(at = at, labels = labels))), .(seen))))
  on.exit(untrace("axis", where = asNamespace("graphics")), add = TRUE)
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  model <- mdrModel(study$geno, study$status, c("rs20", "rs40"))
  plot(model)
  ticks <- seen$ticks
  tallest <- max(model$cells$cases, model$cells$controls)
  expect_length(ticks, 3)
  for (row in 0:2) {
    counts <- ticks[[row + 1L]]$labels
    expect_true(all(counts <= tallest) && 0 %in% counts && length(counts) >= 2)
    expect_equal(ticks[[row + 1L]]$at, row + kBarBase + kBarSpan * counts / tallest)
  }
  # The count axis names what the bars count: events for a survival trait.
  skip_if_not_installed("survival")
  seen$side4 <- character(0)
  trace("mtext", where = asNamespace("graphics"), print = FALSE, tracer = bquote(
    if (identical(side, 4)) assign("side4", c(get("side4", .(seen)), text), .(seen))))
  on.exit(untrace("mtext", where = asNamespace("graphics")), add = TRUE)
  plot(model)
  time <- survival::Surv(seq_len(90) / 10, rep(c(1, 0, 1), 30))
  plot(mdrModel(study$geno, trait = time, snps = c("rs20", "rs40")))
  expect_identical(seen$side4, c("individuals", "events"))
})
