# Packing a subset of individuals (a cross-validation's training set) without
# copying the whole genotype matrix: blocks of columns are packed one at a
# time and their planes joined, so the transient copy stays one block large.

packRows <- function(geno, status, rows, blockSize = 1e7) {
  step <- max(1, floor(blockSize / max(1, length(rows))))
  if (step >= ncol(geno)) return(packGenotypes(geno[rows, , drop = FALSE], status[rows]))
  blocks <- split(seq_len(ncol(geno)), ceiling(seq_len(ncol(geno)) / step))
  joinPacked(lapply(unname(blocks), function(columns) {
    packGenotypes(geno[rows, columns, drop = FALSE], status[rows])
  }))
}

# The packing of the same individuals' SNPs side by side: planes, counts and
# missing-call lists concatenated, the missing-call offsets shifted.
joinPacked <- function(parts) {
  out <- parts[[1]]
  field <- function(name) unlist(lapply(parts, `[[`, name), use.names = FALSE)
  out$snps <- sum(vapply(parts, `[[`, 0, "snps"))
  out$planes <- field("planes")
  out$genotypeCounts <- array(field("genotypeCounts"), c(3, 3, out$snps))
  listed <- cumsum(c(0, vapply(parts, function(x) length(x$missing), 0)))
  out$missingStart <- c(0, unlist(Map(function(x, before) x$missingStart[-1] + before, parts,
                                      listed[-length(listed)]), use.names = FALSE))
  out$missing <- field("missing")
  out
}
