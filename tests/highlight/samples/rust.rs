//! Crate docs
use std::collections::HashMap;

/// A documented struct.
#[derive(Debug, Clone)]
pub struct Cache<'a, T: Clone + 'a> {
    entries: HashMap<&'a str, T>,
    total: usize,
}

impl<'a, T: Clone> Cache<'a, T> {
    pub fn new() -> Self {
        Self { entries: HashMap::new(), total: 0 }
    }

    pub fn get(&self, key: &str) -> Option<&T> {
        self.entries.get(key)
    }
}

fn main() -> Result<(), Box<dyn std::error::Error>> {
    let raw = r#"a "raw" string"#;
    let mut n: u64 = 0xff_u64 + 1_000;
    let c = 'x';
    println!("{raw} {n:>8} {}", c);
    match n {
        0..=9 => n += 1,
        _ if n > 100 => return Err("big".into()),
        _ => {}
    }
    let closure = |x: i32| -> i32 { x * 2 };
    unsafe { std::ptr::null::<u8>(); }
    Ok(())
}
