// A top-down splay tree over intrusive nodes. The definition supplies the key
// type, the node type, the links and the ordering:
//   typedef ... KeyType; typedef ... NodeType;
//   static KeyType GetKey(const NodeType* node);
//   static NodeType*& GetLeft(NodeType* node);
//   static NodeType*& GetRight(NodeType* node);
//   static int Compare(const KeyType& key, const NodeType* node);
// Keys are unique.
#ifndef LOADER_SPLAY_TREE_H
#define LOADER_SPLAY_TREE_H

template <typename Definition>
class SplayTree
{
public:
    typedef typename Definition::KeyType Key;
    typedef typename Definition::NodeType Node;

    Node* Root() const { return fRoot; }
    void Clear() { fRoot = nullptr; }

    // False when a node with the same key is in the tree already.
    bool Insert(Node* node)
    {
        Key key = Definition::GetKey(node);
        if (fRoot == nullptr) {
            Left(node) = nullptr;
            Right(node) = nullptr;
            fRoot = node;
            return true;
        }

        _Splay(key);
        int compare = Definition::Compare(key, fRoot);
        if (compare == 0)
            return false;
        if (compare > 0) {
            // The old root is smaller: it becomes the left child.
            Left(node) = fRoot;
            Right(node) = Right(fRoot);
            Right(fRoot) = nullptr;
        } else {
            Right(node) = fRoot;
            Left(node) = Left(fRoot);
            Left(fRoot) = nullptr;
        }
        fRoot = node;
        return true;
    }

    // False when the node is not in the tree.
    bool Remove(Node* node)
    {
        if (fRoot == nullptr)
            return false;
        Key key = Definition::GetKey(node);
        _Splay(key);
        if (fRoot != node)
            return false;

        Node* left = Left(node);
        Node* right = Right(node);
        if (left == nullptr) {
            fRoot = right;
        } else {
            // Every key of the left subtree is smaller, so splaying it with
            // the removed key brings its greatest node up, which has no right
            // child.
            fRoot = left;
            _Splay(key);
            Right(fRoot) = right;
        }
        return true;
    }

    // The node with the least key not below key, or null. Splays first, so
    // that repeated searches for similar keys stay cheap.
    Node* FindClosestNotBelow(const Key& key)
    {
        _Splay(key);
        Node* candidate = nullptr;
        for (Node* node = fRoot; node != nullptr;) {
            if (Definition::Compare(key, node) <= 0) {
                candidate = node;
                node = Left(node);
            } else {
                node = Right(node);
            }
        }
        return candidate;
    }

    // The node with the greatest key below key, found without splaying.
    Node* PreviousDontSplay(const Key& key) const
    {
        Node* previous = nullptr;
        for (Node* node = fRoot; node != nullptr;) {
            if (Definition::Compare(key, node) > 0) {
                previous = node;
                node = Right(node);
            } else {
                node = Left(node);
            }
        }
        return previous;
    }

private:
    static Node*& Left(Node* node) { return Definition::GetLeft(node); }
    static Node*& Right(Node* node) { return Definition::GetRight(node); }

    // Brings the node with the key, or the last node on its search path, to
    // the root. The nodes passed on the way are collected in a left tree
    // (smaller keys) and a right tree (greater keys), hooked in at their
    // innermost free link, and reassembled under the new root at the end.
    void _Splay(const Key& key)
    {
        Node* top = fRoot;
        if (top == nullptr)
            return;

        Node* leftTree = nullptr;
        Node* rightTree = nullptr;
        Node** leftHook = &leftTree;
        Node** rightHook = &rightTree;

        for (;;) {
            int compare = Definition::Compare(key, top);
            if (compare < 0) {
                Node* child = Left(top);
                if (child == nullptr)
                    break;
                if (Definition::Compare(key, child) < 0) {
                    // zig-zig: rotate right
                    Left(top) = Right(child);
                    Right(child) = top;
                    top = child;
                    if (Left(top) == nullptr)
                        break;
                }
                *rightHook = top;
                rightHook = &Left(top);
                top = Left(top);
            } else if (compare > 0) {
                Node* child = Right(top);
                if (child == nullptr)
                    break;
                if (Definition::Compare(key, child) > 0) {
                    // zig-zig: rotate left
                    Right(top) = Left(child);
                    Left(child) = top;
                    top = child;
                    if (Right(top) == nullptr)
                        break;
                }
                *leftHook = top;
                leftHook = &Right(top);
                top = Right(top);
            } else {
                break;
            }
        }

        *leftHook = Left(top);
        *rightHook = Right(top);
        Left(top) = leftTree;
        Right(top) = rightTree;
        fRoot = top;
    }

    Node* fRoot = nullptr;
};

#endif
