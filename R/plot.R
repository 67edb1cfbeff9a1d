#' Plot an MDR model
#'
#' The classic MDR picture: every genotype cell shows a bar for its cases and
#' a bar for its controls (on one scale for all cells), and high-risk cells
#' are shaded. One SNP gives a row of three cells; two SNPs a 3 x 3 grid with
#' the first SNP across and the second down; three SNPs one grid for each
#' genotype of the third SNP; four SNPs a grid of such grids, the third SNP
#' across and the fourth down. For a survival trait the two bars of a cell
#' are its events and the events the Cox null model expects of its
#' individuals; a cell with more events than expected is high. The line under
#' the title states the rule that shades a cell: the ratio of cases to
#' controls above the threshold, or for an adjusted, quantitative or survival
#' model the sign of the cell's residual sum or its mean against everyone's,
#' which its bars alone do not show.
#'
#' @param x An `"mdrModel"` from [mdrModel()].
#' @param genotypes Labels of the genotypes 0, 1 and 2, e.g.
#'   `c("AA", "Aa", "aa")`.
#' @param col Fill colours of the case bars (events of a survival trait),
#'   the control bars (expected events) and the high-risk cells; the
#'   defaults are dark, middle and light, so they also read in grey.
#' @param main Overall title; `NULL` names the SNPs.
#' @param ... Further graphical parameters for the axis labels and titles
#'   (e.g. `cex.axis`, `cex.lab`, `font.main`).
#' @return `x`, invisibly.
#' @seealso [mdrModel()], [plot.mdrSearch()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 300 * 3, replace = TRUE), 300, 3,
#'                dimnames = list(NULL, c("rs1", "rs2", "rs3")))
#' status <- rbinom(300, 1, ifelse((geno[, 1] == 2) != (geno[, 2] == 2), 0.8, 0.3))
#' plot(mdrModel(geno, status, c("rs1", "rs2")), genotypes = c("AA", "Aa", "aa"))
#' plot(mdrModel(geno, status, 1:3))
#' @export
plot.mdrModel <- function(x, genotypes = c("0", "1", "2"),
                          col = c(cases = "#08306B", controls = "#6BAED6", highRisk = "#D9D9D9"),
                          main = NULL, ...) {
  k <- length(x$snps)
  if (is.null(main)) main <- paste("MDR model", paste(x$snps, collapse = " x "))
  panels <- if (k <= 2) c(1, 1) else if (k == 3) c(1, 3) else c(3, 3)
  old <- graphics::par(mfrow = panels, oma = c(2.5, 0.5, 2.5, 0.5),
                       mar = if (k <= 2) c(4, 4.5, 1, 3.5) else c(3.2, 3.2, 2, 2.6),
                       mgp = if (k <= 2) c(2.8, 0.8, 0) else c(1.8, 0.4, 0))
  on.exit(graphics::par(old))

  cells <- x$cells
  tallest <- max(1, cells$cases, cells$controls, cells$n)
  layers <- split(seq_len(nrow(cells)), rep(seq_len(3^max(0, k - 2)), each = 9)[seq_len(nrow(cells))])
  for (layer in seq_along(layers)) {
    rows <- layers[[layer]]
    title <- if (k > 2) layerTitle(x$snps[-(1:2)], layer, genotypes) else ""
    drawCells(cells[rows, , drop = FALSE], tallest, x$snps, genotypes, col, title, statisticOf(x), ...)
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 1, font = 2)
  rule <- thresholdText(x)
  if (!is.null(rule)) graphics::mtext(rule, side = 3, outer = TRUE, line = 0, cex = 0.8)
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  statisticOf(x)$legend(col)
  invisible(x)
}

# The rule that shades a cell: for the ratio rule its threshold (a high-risk
# cell may hold fewer cases than controls when the threshold is below 1);
# for an adjusted, quantitative or survival model the weight sum or mean
# that decides it, since its bars alone do not show why a cell is high.
thresholdText <- function(x) {
  if (is.numeric(x$threshold) && length(x$threshold) == 1L) {
    return(paste0("High risk: cases / controls above ", format(x$threshold, digits = 3), tiesText(x$ties)))
  }
  kind <- x$adjustment$kind
  if (is.null(kind)) return(NULL)
  boundary <- tieBoundary(if (is.null(x$ties)) "default" else x$ties)
  from <- if (isTRUE(boundary) || (is.na(boundary) && kind == "quantitative")) "at least" else "above"
  rule <- switch(kind,
                 "case-control" = paste("High risk: cell's sum of null-model residuals", from, "0"),
                 quantitative = paste("High: cell mean", from, "the mean of everyone genotyped"),
                 survival = paste("High risk: cell's events less those expected", from, "0"))
  adjusted <- if (length(x$adjustment$covariates)) covariatesText(x$adjustment)
  paste0(rule, adjusted, tiesText(x$ties))
}

# "rs3 = 1" or "rs3 = 1, rs4 = 2" for the grid of one genotype of the later SNPs.
layerTitle <- function(snps, layer, genotypes) {
  codes <- if (length(snps) == 1L) layer - 1L else c((layer - 1L) %% 3L, (layer - 1L) %/% 3L)
  paste(snps, "=", genotypes[codes + 1L], collapse = ", ")
}

# One grid: the first SNP across, the second (if any) down with genotype 0 at
# the top; in every cell what the statistic draws (a case bar and a control
# bar, or the cell's individuals and mean).
drawCells <- function(cells, tallest, snps, genotypes, col, title, statistic, ...) {
  across <- 3L
  down <- if (nrow(cells) == 3L) 1L else 3L
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, across), ylim = c(0, down), xaxs = "i", yaxs = "i")
  for (i in seq_len(nrow(cells))) {
    column <- (i - 1L) %% 3L
    row <- down - 1L - (i - 1L) %/% 3L
    graphics::rect(column, row, column + 1, row + 1,
                   col = if (cells$highRisk[i]) col[3] else "white", border = "grey40")
    statistic$drawCell(cells, i, column, row, tallest, col)
  }
  countAxis(down, tallest, statistic$counted)
  graphics::axis(1, at = 0:2 + 0.5, labels = genotypes, tick = FALSE, ...)
  graphics::title(xlab = snps[1], main = title, ...)
  if (down == 3L) {
    graphics::axis(2, at = 2:0 + 0.5, labels = genotypes, tick = FALSE, las = 1, ...)
    graphics::title(ylab = snps[2], ...)
  }
}

# Bars of every cell rise from kBarBase of a cell by kBarSpan of it at the
# tallest count: the count axis at the right of every row of cells reads them.
kBarBase <- 0.05
kBarSpan <- 0.75

countAxis <- function(down, tallest, counted) {
  counts <- pretty(c(0, tallest), n = 2)
  counts <- counts[counts <= tallest]
  for (row in seq_len(down) - 1L) {
    graphics::axis(4, at = row + kBarBase + kBarSpan * counts / tallest, labels = counts, las = 1,
                   cex.axis = 0.7, tcl = -0.25, mgp = c(1, 0.35, 0))
  }
  graphics::mtext(counted, side = 4, line = 1.7, cex = 0.7)
}

# A cell of cases and controls: a bar of each.
drawClassCell <- function(cells, i, column, row, tallest, col) {
  height <- kBarSpan * c(cells$cases[i], cells$controls[i]) / tallest
  graphics::rect(column + c(0.18, 0.52), row + kBarBase, column + c(0.48, 0.82), row + kBarBase + height,
                 col = col[1:2], border = "black")
}

# A cell of a trait: its individuals, and its mean score.
drawMeanCell <- function(cells, i, column, row, tallest, col) {
  height <- kBarSpan * cells$n[i] / tallest
  graphics::rect(column + 0.3, row + kBarBase, column + 0.7, row + kBarBase + height, col = col[2],
                 border = "black")
  graphics::text(column + 0.5, row + 0.88, format(cells$mean[i], digits = 3), cex = 0.8)
}

classLegend <- function(col) {
  graphics::legend("bottom", legend = c("cases", "controls", "high-risk cell"),
                   fill = c(col[1:2], col[3]), border = c("black", "black", "grey40"),
                   horiz = TRUE, bty = "n", cex = 0.85)
}

meanLegend <- function(col) {
  graphics::legend("bottom", legend = c("individuals (cell mean above)", "high cell"),
                   fill = col[2:3], border = c("black", "grey40"), horiz = TRUE, bty = "n", cex = 0.85)
}

#' Plot the best models of an MDR search
#'
#' The balanced accuracy of every kept model against its order: the listed
#' models as small grey points, the best model of each order as a larger point
#' labelled with its SNPs. The accuracy axis spans the accuracies plotted, and
#' the legend sits below the order axis, clear of the points.
#'
#' @param x An `"mdrSearch"` from [mdrSearch()].
#' @param col Colours of the listed models and of the best model of each
#'   order; a single colour sets the listed models only.
#' @param ... Further graphical parameters for [graphics::plot()], e.g.
#'   `ylim`, `main`, `pch` or `cex` (of the listed models); they take the place
#'   of the defaults.
#' @return Invisibly, a list of what was drawn: `xlim` and `ylim`, the
#'   `main`, the plot region in device coordinates (`region`: left, right,
#'   bottom, top), the `legend` labels and box (`legendBox`, as `region`) and
#'   `best`, the rows of `x$models` drawn as best models.
#' @seealso [mdrSearch()], [plot.mdrModel()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 300 * 8, replace = TRUE), 300, 8)
#' status <- rbinom(300, 1, ifelse((geno[, 2] == 2) != (geno[, 5] == 2), 0.8, 0.3))
#' plot(mdrSearch(geno, status, order = 1:3, top = 5))
#' @export
plot.mdrSearch <- function(x, col = c(models = "grey60", best = "black"), ...) {
  col <- someColours(col, c("grey60", "black"))
  models <- x$models
  score <- models[[statisticOf(x)$rankColumn]]
  args <- withUserArgs(list(x = models$order, y = score,
                            xlim = range(x$order) + c(-0.5, 0.5), ylim = accuracyLimits(score),
                            xaxt = "n", pch = 16, col = col[1], cex = 0.8, xlab = "Order", mgp = titleLines,
                            ylab = statisticOf(x)$label, main = "Best models of each order"), list(...))
  do.call(graphics::plot, args)
  graphics::axis(1, at = x$order, mgp = args$mgp)
  best <- models[models$rank == 1L, , drop = FALSE]
  drawn <- list(xlim = args$xlim, ylim = args$ylim, main = args$main, region = plotRegion(),
                legend = character(0), legendBox = NULL, best = best)
  if (!nrow(best)) {
    graphics::text(mean(args$xlim), mean(args$ylim), "no combination above 0")
    return(invisible(drawn))
  }
  graphics::lines(best$order, score[models$rank == 1L], col = col[2])
  graphics::points(best$order, score[models$rank == 1L], pch = 16, cex = 1.4, col = col[2])
  graphics::text(best$order, score[models$rank == 1L], best$snps, pos = 3, cex = 0.75, xpd = NA)
  legend <- footLegend(c("listed models", "best model of each order"), pch = c(args$pch[1], 16),
                       col = c(args$col[1], col[2]), pt.cex = c(args$cex[1], 1.4), lty = c(NA, 1))
  invisible(utils::modifyList(drawn, list(legend = legend$labels, legendBox = legend$box)))
}

#' Plot a cross-validation of MDR models
#'
#' The mean training and testing balanced accuracy of each order, with each
#' order's cross-validation consistency (folds that chose its model, of all
#' folds) written above its points. The accuracy axis spans the accuracies
#' plotted; chance (0.5, or 0 for the t statistic of a trait) is a dotted
#' line when it lies within it; the legend sits below the order axis, clear
#' of the points.
#'
#' @param x An `"mdrCV"` from [mdrCV()].
#' @param col Colours of the training and testing accuracies.
#' @param main Title.
#' @param ... Further graphical parameters for [graphics::plot()], e.g.
#'   `ylim`, `xlab` or `cex.axis`; they take the place of the defaults.
#' @return Invisibly, a list of what was drawn: `xlim`, `ylim`, `main`, the
#'   plot region in device coordinates (`region`: left, right, bottom, top),
#'   the `legend` labels and box (`legendBox`, as `region`) and the
#'   consistency `labels` above the points, and the `chance` level drawn
#'   (`NULL` when it lies outside the axis).
#' @seealso [mdrCV()], [plot.mdrSearch()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 400 * 6, replace = TRUE), 400, 6,
#'                dimnames = list(NULL, paste0("rs", 1:6)))
#' status <- rbinom(400, 1, ifelse((geno[, 2] == 2) != (geno[, 5] == 2), 0.8, 0.3))
#' plot(mdrCV(geno, status, order = 1:3, folds = 5, seed = 42))
#' @export
plot.mdrCV <- function(x, col = c(training = "grey55", testing = "black"),
                       main = "Cross-validated MDR models", ...) {
  col <- someColours(col, c("grey55", "black"))
  o <- x$orders
  args <- withUserArgs(list(x = o$order, y = o$training, type = "b", pch = 1, col = col[1],
                            xlim = range(o$order) + c(-0.3, 0.3), ylim = accuracyLimits(c(o$training, o$testing)),
                            xaxt = "n", xlab = "Order", ylab = statisticOf(x)$label, main = main, mgp = titleLines),
                       list(...))
  do.call(graphics::plot, args)
  graphics::lines(o$order, o$testing, type = "b", pch = 19, col = col[2])
  graphics::axis(1, at = o$order, mgp = args$mgp)
  labels <- paste0(o$consistency, "/", x$folds)
  graphics::text(o$order, pmax(o$training, o$testing, na.rm = TRUE), labels, pos = 3, cex = 0.8, xpd = NA)
  # Guessing scores a balanced accuracy of 0.5 and a t statistic of 0.
  level <- if (statisticOf(x)$classifies) 0.5 else 0
  chance <- chanceShown(args$ylim, level)
  if (chance) graphics::abline(h = level, lty = 3)
  legend <- c("training", "testing", if (chance) "chance", "k/n: CV consistency")
  legend <- footLegend(legend, pch = c(1, 19, if (chance) NA, NA), lty = c(1, 1, if (chance) 3, NA),
                       col = c(col, if (chance) "black", NA))
  invisible(list(xlim = args$xlim, ylim = args$ylim, main = args$main, region = plotRegion(),
                 legend = legend$labels, legendBox = legend$box, labels = labels, chance = if (chance) level))
}

#' Plot a permutation test of MDR models
#'
#' One histogram per order of its null distribution (orders without one, e.g.
#' a cross-validation statistic never defined, are left out), with the
#' observed value as a vertical line; each panel's title gives the observed
#' value and the p-value, the overall title the p-value of the best order. The
#' bins are chosen from the null values (Sturges' number of bins on rounded
#' limits) and the x axis spans them and the observed value.
#'
#' @param x An `"mdrPermutationTest"` from [mdrPermutationTest()].
#' @param col Fill of the histogram bars and colour of the observed line; a
#'   single colour sets the bars only.
#' @param ... Further graphical parameters: `breaks` for [graphics::hist()],
#'   the others (e.g. `xlim`, `ylim`, `main`, `border`) for the histogram's
#'   [graphics::plot()], in the place of the defaults; a `main` of several
#'   titles gives one to each panel.
#' @return Invisibly, a list of what was drawn: `panels`, one list per order
#'   drawn (`order`, `observed`, `breaks`, `counts`, `xlim`, `ylim`, `main`,
#'   `border` and the plot `region` in device coordinates: left, right,
#'   bottom, top); `omitted`, the orders left out; the overall `title`, the
#'   `legend` labels and its box (`legendBox`, as `region`).
#' @seealso [mdrPermutationTest()], [plot.mdrCV()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 300 * 6, replace = TRUE), 300, 6,
#'                dimnames = list(NULL, paste0("rs", 1:6)))
#' status <- rbinom(300, 1, ifelse((geno[, 2] == 2) != (geno[, 5] == 2), 0.8, 0.3))
#' tested <- mdrPermutationTest(geno, status, order = 1:2, n = 99, seed = 7)
#' plot(tested)
#' plot(tested, breaks = 10, col = "lightblue")
#' @export
plot.mdrPermutationTest <- function(x, col = c(null = "grey75", observed = "black"), ...) {
  col <- someColours(col, c("grey75", "black"))
  dots <- withUserArgs(list(), list(...))
  shown <- which(colSums(is.finite(x$null)) > 0)
  title <- paste0("Permutation test, ", x$n, " permutations: best order p = ", format(x$overall, digits = 3))
  drawn <- list(panels = list(), omitted = x$order[!seq_along(x$order) %in% shown], title = title,
                legend = character(0), legendBox = NULL)
  if (!length(shown)) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "no order has a null distribution")
    return(invisible(drawn))
  }
  across <- if (length(shown) <= 3L) length(shown) else 2L
  old <- graphics::par(mfrow = c(ceiling(length(shown) / across), across), oma = c(2, 0, 2, 0),
                       mar = c(3.6, 3.6, 3.4, 0.8), mgp = titleLines)
  on.exit(graphics::par(old))
  drawn$panels <- lapply(seq_along(shown), function(i) nullPanel(x, shown[i], i, col, dots))
  graphics::mtext(title, side = 3, outer = TRUE, line = 0.5, font = 2)
  legend <- footLegend(c("null distribution", "observed"), region = "ndc", fill = c(col[1], NA),
                       border = c("grey30", NA), lty = c(NA, 1), lwd = c(NA, 2), col = c(NA, col[2]))
  invisible(utils::modifyList(drawn, list(legend = legend$labels, legendBox = legend$box)))
}

# The histogram of one order's null values (column j of x$null) in panel i.
nullPanel <- function(x, j, i, col, dots) {
  null <- x$null[is.finite(x$null[, j]), j]
  observed <- unname(x$observed[j])
  h <- graphics::hist(null, breaks = if (is.null(dots$breaks)) nullBreaks(null) else dots$breaks, plot = FALSE)
  main <- sprintf("Order %d\nobserved %s, p = %s", x$order[j], format(observed, digits = 3),
                  format(x$p[j], digits = 3))
  if (!is.null(dots$main)) dots$main <- dots$main[(i - 1L) %% length(dots$main) + 1L]
  dots$breaks <- NULL
  args <- withUserArgs(list(h, col = col[1], border = "grey30", xlim = range(pretty(c(h$breaks, observed))),
                            ylim = c(0, max(h$counts)), main = main, cex.main = 1, ylab = "Permutations",
                            xlab = paste0(toupper(substr(permutedStatistic(x), 1, 1)), substring(permutedStatistic(x), 2))),
                       dots)
  do.call(graphics::plot, args)
  graphics::abline(v = observed, col = col[2], lwd = 2)
  list(order = x$order[j], observed = observed, breaks = h$breaks, counts = h$counts,
       xlim = args$xlim, ylim = args$ylim, main = args$main, border = args$border, region = plotRegion())
}

# Sturges' number of bins on rounded limits; a null of one value gets a bin
# about it, so that its bar stays visible.
nullBreaks <- function(null) {
  limits <- range(null)
  if (diff(limits) == 0) limits <- limits + c(-0.005, 0.005)
  pretty(limits, n = ceiling(log2(length(null)) + 1))
}

# Accuracy limits spanning the values with room above for the labels; when
# no value is defined, the range of a useful classifier.
accuracyLimits <- function(values) {
  values <- values[is.finite(values)]
  if (!length(values)) return(c(0.5, 1))
  limits <- range(values)
  span <- max(diff(limits), 0.02)
  c(limits[1] - 0.08 * span, limits[2] + 0.15 * span)
}

# Whether the score of guessing (`level`) lies within the limits.
chanceShown <- function(limits, level = 0.5) limits[1] <= level && level <= limits[2]

# The defaults of a graphics call with the user's graphical parameters in
# their place, so that e.g. a user's `ylim` replaces the default instead of
# clashing with it.
withUserArgs <- function(defaults, dots) {
  if (length(dots) && (is.null(names(dots)) || any(names(dots) == ""))) {
    stopArg("the arguments in '...' must be named graphical parameters")
  }
  c(defaults[!names(defaults) %in% names(dots)], dots)
}

# The colours given, completed from the defaults.
someColours <- function(col, defaults) {
  if (length(col) >= length(defaults)) return(col[seq_along(defaults)])
  c(col, defaults[-seq_along(col)])
}

legendSize <- 0.9
# Axis title, labels and line, in lines of margin: the axis title nearer to
# the axis than R's default (3) so that a legend fits below it.
titleLines <- c(2.2, 0.8, 0)

# A legend in one row at the foot of the figure (region "nfc") or of the
# whole device ("ndc"), below the axis titles, so it covers no point. Its
# labels and its box in device coordinates (left, right, bottom, top).
footLegend <- function(legend, region = "nfc", ...) {
  draw <- function(size, plot) {
    graphics::legend(graphics::grconvertX(0.5, region, "user"), graphics::grconvertY(0, region, "user"),
                     legend = legend, xjust = 0.5, yjust = 0, horiz = TRUE, bty = "n", xpd = NA, cex = size,
                     text.width = graphics::strwidth(paste0(legend, "  "), cex = size), plot = plot, ...)$rect
  }
  # On a narrow device the legend shrinks until it fits the width.
  size <- legendSize
  repeat {
    box <- draw(size, FALSE)
    box <- deviceBox(box$left + c(0, box$w), box$top - c(box$h, 0))
    if (box[2] - box[1] <= 1 || size < 0.5) break
    size <- size * 0.9
  }
  draw(size, TRUE)
  list(labels = legend, box = box)
}

# The plot region of the current plot in device coordinates.
plotRegion <- function() {
  usr <- graphics::par("usr")
  deviceBox(usr[1:2], usr[3:4])
}

deviceBox <- function(x, y) {
  c(graphics::grconvertX(x, "user", "ndc"), graphics::grconvertY(y, "user", "ndc"))
}
