#' Plot an MDR model
#'
#' The classic MDR picture: every genotype cell shows a bar for its cases and
#' a bar for its controls (on one scale for all cells), and high-risk cells
#' are shaded. One SNP gives a row of three cells; two SNPs a 3 x 3 grid with
#' the first SNP across and the second down; three SNPs one grid for each
#' genotype of the third SNP; four SNPs a grid of such grids, the third SNP
#' across and the fourth down.
#'
#' @param x An `"mdrModel"` from [mdrModel()].
#' @param genotypes Labels of the genotypes 0, 1 and 2, e.g.
#'   `c("AA", "Aa", "aa")`.
#' @param col Fill colours of the case bars, the control bars and the
#'   high-risk cells; the defaults are dark, middle and light, so they also
#'   read in grey.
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
                       mar = if (k <= 2) c(4, 4.5, 1, 1) else c(3.2, 3.2, 2, 0.5),
                       mgp = if (k <= 2) c(2.8, 0.8, 0) else c(1.8, 0.4, 0))
  on.exit(graphics::par(old))

  cells <- x$cells
  tallest <- max(1, cells$cases, cells$controls)
  layers <- split(seq_len(nrow(cells)), rep(seq_len(3^max(0, k - 2)), each = 9)[seq_len(nrow(cells))])
  for (layer in seq_along(layers)) {
    rows <- layers[[layer]]
    title <- if (k > 2) layerTitle(x$snps[-(1:2)], layer, genotypes) else ""
    drawCells(cells[rows, , drop = FALSE], tallest, x$snps, genotypes, col, title, ...)
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 1, font = 2)
  riskLegend(col)
  invisible(x)
}

# "rs3 = 1" or "rs3 = 1, rs4 = 2" for the grid of one genotype of the later SNPs.
layerTitle <- function(snps, layer, genotypes) {
  codes <- if (length(snps) == 1L) layer - 1L else c((layer - 1L) %% 3L, (layer - 1L) %/% 3L)
  paste(snps, "=", genotypes[codes + 1L], collapse = ", ")
}

# One grid: the first SNP across, the second (if any) down with genotype 0 at
# the top; in every cell a case bar and a control bar.
drawCells <- function(cells, tallest, snps, genotypes, col, title, ...) {
  across <- 3L
  down <- if (nrow(cells) == 3L) 1L else 3L
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, across), ylim = c(0, down), xaxs = "i", yaxs = "i")
  for (i in seq_len(nrow(cells))) {
    column <- (i - 1L) %% 3L
    row <- down - 1L - (i - 1L) %/% 3L
    graphics::rect(column, row, column + 1, row + 1,
                   col = if (cells$highRisk[i]) col[3] else "white", border = "grey40")
    height <- 0.85 * c(cells$cases[i], cells$controls[i]) / tallest
    graphics::rect(column + c(0.18, 0.52), row + 0.05, column + c(0.48, 0.82), row + 0.05 + height,
                   col = col[1:2], border = "black")
  }
  graphics::axis(1, at = 0:2 + 0.5, labels = genotypes, tick = FALSE, ...)
  graphics::title(xlab = snps[1], main = title, ...)
  if (down == 3L) {
    graphics::axis(2, at = 2:0 + 0.5, labels = genotypes, tick = FALSE, las = 1, ...)
    graphics::title(ylab = snps[2], ...)
  }
}

riskLegend <- function(col) {
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", legend = c("cases", "controls", "high-risk cell"),
                   fill = c(col[1:2], col[3]), border = c("black", "black", "grey40"),
                   horiz = TRUE, bty = "n", cex = 0.85)
}

#' Plot the best models of an MDR search
#'
#' The balanced accuracy of every kept model against its order: the listed
#' models as small grey points, the best model of each order as a larger point
#' labelled with its SNPs.
#'
#' @param x An `"mdrSearch"` from [mdrSearch()].
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @seealso [mdrSearch()], [plot.mdrModel()].
#' @examples
#' set.seed(1)
#' geno <- matrix(sample(0:2, 300 * 8, replace = TRUE), 300, 8)
#' status <- rbinom(300, 1, ifelse((geno[, 2] == 2) != (geno[, 5] == 2), 0.8, 0.3))
#' plot(mdrSearch(geno, status, order = 1:3, top = 5))
#' @export
plot.mdrSearch <- function(x, ...) {
  models <- x$models
  accuracy <- models$balancedAccuracy
  limits <- range(c(0.5, 1, accuracy))
  graphics::plot(models$order, accuracy, xlim = range(x$order) + c(-0.5, 0.5), ylim = limits,
                 xaxt = "n", pch = 16, col = "grey60", cex = 0.8, xlab = "Order",
                 ylab = "Balanced accuracy", main = "Best models of each order", ...)
  graphics::axis(1, at = x$order)
  best <- models[models$rank == 1L, , drop = FALSE]
  if (!nrow(best)) {
    graphics::text(mean(range(x$order)), mean(limits), "no combination above 0")
    return(invisible(x))
  }
  graphics::lines(best$order, best$balancedAccuracy, col = "grey20")
  graphics::points(best$order, best$balancedAccuracy, pch = 16, cex = 1.4)
  graphics::text(best$order, best$balancedAccuracy, best$snps, pos = 3, cex = 0.75, xpd = NA)
  invisible(x)
}
